#pragma once

#include "gui/components/CustomLookAndFeel.h"
#include "gui/views/MainContentView.h"

#include <juce_gui_basics/juce_gui_basics.h>

class IAirplayServer;
class IApplicationContext;
class IPluginContext;

/** The editor's content: paints the background and holds the main content view, drawn
    with a look and feel of its own for the whole subtree. */
class MainView : public juce::Component
{
public:
    MainView(IAirplayServer& server, IApplicationContext& applicationContext, IPluginContext& pluginContext);
    ~MainView() override;

    MainContentView& getContentView() noexcept { return contentView; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    CustomLookAndFeel lookAndFeel;
    MainContentView contentView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainView)
};

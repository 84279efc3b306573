#pragma once

#include "airplay/IAirplayServer.h"
#include "airplay/IAirplayServerSubscriber.h"
#include "gui/components/PopupViewContainer.h"
#include "gui/views/ClientListView.h"
#include "gui/views/HeaderView.h"

#include <juce_gui_basics/juce_gui_basics.h>

class IApplicationContext;
class IPluginContext;

/** The whole window below the messages: the header above a viewport over the client list,
    and the popups over both. It opens the about, settings and bug report popups on
    request, shows every refused connection as a warning in the enclosing message
    container, and checks once, after it has first been painted on the screen, that the
    system's DNS-SD service runs, queueing a popup that says so when it does not. Message
    thread only. */
class MainContentView : public PopupViewContainer, public IAirplayServerSubscriber
{
public:
    static constexpr int headerHeight = 87;
    static constexpr int refusedConnectionSeconds = 5;

    MainContentView(IAirplayServer& server, IApplicationContext& applicationContext, IPluginContext& pluginContext);
    ~MainContentView() override;

    ClientListView& getClientList() noexcept { return clientList; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    HeaderView& getHeader() noexcept { return header; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    void onConnectionRefused(const juce::String& message) override;

private:
    /** The about popup, unless a popup is showing. */
    void openAboutPopup();
    /** The settings popup, unless a popup is showing. */
    void openSettingsPopup();
    /** The bug report form, in the place of the shown popup (the about popup). */
    void openBugReportPopup();
    void checkBonjourService();

    IAirplayServer& server;
    IApplicationContext& applicationContext;
    IPluginContext& pluginContext;

    ClientListView clientList;
    juce::Viewport viewport;
    HeaderView header;

    bool bonjourCheckPosted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainContentView)
};

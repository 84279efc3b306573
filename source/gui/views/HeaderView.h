#pragma once

#include "airplay/IAirplayServer.h"
#include "airplay/IAirplayServerSubscriber.h"
#include "gui/components/DeviceSelector.h"
#include "gui/components/IconTextButton.h"
#include "gui/components/RectangleComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class IApplicationContext;

/** The top bar of the window: the maker's logo at the left (opens the about popup), the
    product's logo at the right and, left of a thin separator, a button showing the
    receiver's network name (both open the settings); in the standalone application, which
    has an audio device manager, a device selector in the middle. Paints nothing: the
    content view's background shows through. Message thread only. */
class HeaderView : public juce::Component, public IAirplayServerSubscriber
{
public:
    static constexpr int sideMargin = 18;
    static constexpr int makerLogoWidth = 250;
    static constexpr int productLogoWidth = 110;
    static constexpr int separatorGap = 19;
    static constexpr int separatorWidth = 3;
    static constexpr int separatorHeight = 50;
    static constexpr int settingsButtonHeight = 20;
    static constexpr int settingsButtonMaxWidth = 200;
    static constexpr int deviceSelectorMargin = 38;
    static constexpr int deviceSelectorMaxWidth = 220;
    static constexpr int deviceSelectorTop = 24;

    HeaderView(IAirplayServer& server, IApplicationContext& applicationContext);
    ~HeaderView() override;

    /** Set by the owner; a click does nothing while it is empty. */
    std::function<void()> onAboutClicked;
    /** Set by the owner; a click does nothing while it is empty. */
    std::function<void()> onSettingsClicked;

    void paint(juce::Graphics&) override {}
    void resized() override;

    /** Shows the name on the settings button, which grows or shrinks with it. */
    void onAirplayNameChanged(const juce::String& name) override;

private:
    /** Makes the SVG the button's image and shows the button; a logo that does not parse is
        left out (its space stays reserved). */
    void addLogo(juce::DrawableButton& button, const char* svg, int svgSize, std::function<void()>& callback);

    juce::DrawableButton makerLogoButton { "btnVantorelLogo", juce::DrawableButton::ImageFitted };
    juce::DrawableButton productLogoButton { "btnTandrelLogo", juce::DrawableButton::ImageFitted };
    RectangleComponent separator;
    IconTextButton settingsButton { "btnSettings" };
    /** Only with a device manager; goes first, before the controls beside it. */
    std::unique_ptr<DeviceSelector> deviceSelector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HeaderView)
};

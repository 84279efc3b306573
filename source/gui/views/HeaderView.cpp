/*
 * Builds the header's controls and lays them out from both edges inward. The maker's logo goes at
 * the left; from the right come the product's logo, a gap, the separator, another gap and the
 * settings button sized to its text. The device selector is centred in what remains. The logos and
 * the button call the owner's callbacks, checked for emptiness only at click time. The server
 * subscription keeps the button's text equal to the receiver's name and lays the header out again
 * on each change.
 */
#include "gui/views/HeaderView.h"

#include "BinaryData.h"
#include "gui/components/Fonts.h"
#include "gui/components/Palette.h"
#include "gui/views/IApplicationContext.h"

HeaderView::HeaderView(IAirplayServer& server, IApplicationContext& applicationContext)
{
    separator.colour = Palette::separator;

    addLogo(makerLogoButton, BinaryData::makerwordmark_svg, BinaryData::makerwordmark_svgSize, onAboutClicked);
    addLogo(productLogoButton, BinaryData::productlogo_svg, BinaryData::productlogo_svgSize, onSettingsClicked);

    settingsButton.setIcon(BinaryData::settingschevron_svg, BinaryData::settingschevron_svgSize);
    settingsButton.setButtonText("Settings");
    settingsButton.setFont(getMontserratFont(18.0f));
    settingsButton.onClick = [this] {
        if (onSettingsClicked)
            onSettingsClicked();
    };
    addAndMakeVisible(settingsButton);

    // The base context returns null, so the selector exists only for a context that overrides it.
    if (auto* deviceManager = applicationContext.getAudioDeviceManager())
    {
        deviceSelector = std::make_unique<DeviceSelector>(*deviceManager, 0);
        addAndMakeVisible(*deviceSelector);
    }

    // The replay names the receiver at once.
    subscription = server.subscribe(this);

    addAndMakeVisible(separator);
}

HeaderView::~HeaderView() = default;

void HeaderView::addLogo(juce::DrawableButton& button, const char* svg, int svgSize, std::function<void()>& callback)
{
    const auto image = juce::Drawable::createFromImageData(svg, (size_t) svgSize);
    if (image == nullptr)
        return;

    button.setImages(image.get());
    // Captures the member by reference, so a callback assigned after construction still takes
    // effect.
    button.onClick = [&callback] {
        if (callback)
            callback();
    };
    addAndMakeVisible(button);
}

void HeaderView::onAirplayNameChanged(const juce::String& name)
{
    settingsButton.setButtonText(name);
    // Laid out again because the button's ideal width follows its text.
    resized();
}

void HeaderView::resized()
{
    const auto height = getHeight();
    // Example for a 1000 by 87 header: the inner area runs 18 to 982; the maker's logo takes 18 to
    // 268, the product's logo 872 to 982, the separator 850 to 853 at y (87 − 50) / 2 = 18, and
    // the gaps leave 268 to 831 for the button and the selector.
    auto area = getLocalBounds().withTrimmedLeft(sideMargin).withTrimmedRight(sideMargin);

    makerLogoButton.setBounds(area.removeFromLeft(makerLogoWidth));
    productLogoButton.setBounds(area.removeFromRight(productLogoWidth));
    area.removeFromRight(separatorGap);

    const auto separatorColumn = area.removeFromRight(separatorWidth);
    separator.setBounds(separatorColumn.getX(), (height - separatorHeight) / 2, separatorColumn.getWidth(),
                        separatorHeight);
    area.removeFromRight(separatorGap);

    // The ideal width counts the icon's square, which is the button's height: give the
    // button its height first, so the width does not depend on an earlier layout.
    settingsButton.setSize(settingsButton.getWidth(), settingsButtonHeight);
    // Capped at 200 pixels, so a long name cannot push into the selector's space.
    const auto buttonColumn = area.removeFromRight(juce::jmin(settingsButton.getIdealWidth(), settingsButtonMaxWidth));
    settingsButton.setBounds(buttonColumn.getX(), (height - settingsButtonHeight) / 2, buttonColumn.getWidth(),
                             settingsButtonHeight);

    if (deviceSelector == nullptr)
        return;

    const auto rest = area.withTrimmedLeft(deviceSelectorMargin).withTrimmedRight(deviceSelectorMargin);
    const auto selectorWidth = juce::jmin(rest.getWidth(), deviceSelectorMaxWidth);
    // Continuing: a 150-wide button leaves 268 to 681, trimmed by 38 at each side to 337 pixels at
    // 306; a 220-wide selector centred there sits at 306 + 58 = 364, 24 down, 87 − 48 = 39 high.
    deviceSelector->setBounds(rest.getX() + (rest.getWidth() - selectorWidth) / 2, deviceSelectorTop, selectorWidth,
                              juce::jmax(0, height - 2 * deviceSelectorTop));
}

/*
 * Two image toggles for solo and mute. addSwitch makes each click send the button's new state to
 * the client that subscribedClient finds. The subscriber callbacks set the toggle states without
 * notification, so a state from the client never echoes back as a command. Both buttons start
 * disabled, and setControlsEnabled switches them on or off together.
 */
#include "gui/views/SoloMuteView.h"

#include "BinaryData.h"
#include "gui/views/SubscribedClient.h"

namespace
{
/** Off is the normal and the pressed image, on the toggled-on image; a button whose images
    do not both decode gets none. */
void setToggleImages(juce::DrawableButton& button, const char* offPng, int offSize, const char* onPng, int onSize)
{
    const auto off = juce::ImageFileFormat::loadFrom(offPng, (size_t) offSize);
    const auto on = juce::ImageFileFormat::loadFrom(onPng, (size_t) onSize);
    // If either image fails to decode, the button keeps no images at all rather than a mixed set.
    if (!off.isValid() || !on.isValid())
        return;

    juce::DrawableImage offImage(off);
    juce::DrawableImage onImage(on);
    // The slots are normal, over, down, disabled and normal-on: "off" shows normally and while
    // pressed, "on" shows when toggled on, and no hover or disabled image is set.
    button.setImages(&offImage, nullptr, &offImage, nullptr, &onImage);
}
} // namespace

SoloMuteView::SoloMuteView()
{
    setToggleImages(soloButton, BinaryData::solooff_png, BinaryData::solooff_pngSize, BinaryData::soloon_png,
                    BinaryData::soloon_pngSize);
    addSwitch(soloButton, &IAirplayClient::setSolo);

    setToggleImages(muteButton, BinaryData::muteoff_png, BinaryData::muteoff_pngSize, BinaryData::muteon_png,
                    BinaryData::muteon_pngSize);
    addSwitch(muteButton, &IAirplayClient::setMute);
}

void SoloMuteView::setControlsEnabled(bool enabled)
{
    muteButton.setEnabled(enabled);
    soloButton.setEnabled(enabled);
    if (!enabled)
    {
        // Shown off without notification, so no command is sent to a client.
        muteButton.setToggleState(false, juce::dontSendNotification);
        soloButton.setToggleState(false, juce::dontSendNotification);
    }
}

void SoloMuteView::resized()
{
    auto area = getLocalBounds();
    // From the bottom up: a 16 px margin, the 38 px mute button, a 19 px gap, then the 38 px solo
    // button above it.
    area.removeFromBottom(16);
    muteButton.setBounds(area.removeFromBottom(38));
    area.removeFromBottom(19);
    soloButton.setBounds(area.removeFromBottom(38));
}

void SoloMuteView::onSubscribed(IAirplayClient& subscribedTo)
{
    muteButton.setToggleState(subscribedTo.isMuted(), juce::dontSendNotification);
}

void SoloMuteView::onSoloActiveStateChanged(IAirplayClient&, bool active)
{
    soloButton.setToggleState(active, juce::dontSendNotification);
}

void SoloMuteView::addSwitch(juce::DrawableButton& button, void (IAirplayClient::*command)(bool))
{
    button.setClickingTogglesState(true);
    button.onClick = [this, &button, command] {
        // With no subscribed client, a click only flips the toggle on screen.
        if (auto* target = subscribedClient(*this))
            (target->*command)(button.getToggleState());
    };
    button.setEnabled(false);
    addAndMakeVisible(button);
}

#pragma once

#include "airplay/IAirplayClientSubscriber.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The solo and mute switches of a client row. The user's switches go to the subscribed
    client; the client's solo state, which exclusive solo also changes from other rows, and
    its mute state on subscription come back and are shown without being sent back.
    Message thread only.

    The row subscribes the view (keeping the handle in `subscription` and the client in
    `client`), then enables the controls; when its client goes it disables them. */
class SoloMuteView : public juce::Component, public IAirplayClientSubscriber
{
public:
    SoloMuteView();

    /** Enables or disables both switches; disabling also shows both off. */
    void setControlsEnabled(bool enabled);

    void paint(juce::Graphics&) override {}
    void resized() override;

    /** Shows the client's mute state: the client reports no mute changes, so a view
        subscribed to a client that is already muted reads it here. */
    void onSubscribed(IAirplayClient& client) override;
    void onSoloActiveStateChanged(IAirplayClient& client, bool active) override;

private:
    /** A disabled toggle, shown, whose click sends its new state to the client. */
    void addSwitch(juce::DrawableButton& button, void (IAirplayClient::*command)(bool));

    juce::DrawableButton soloButton { "btnSolo", juce::DrawableButton::ImageFitted };
    juce::DrawableButton muteButton { "btnMute", juce::DrawableButton::ImageFitted };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SoloMuteView)
};

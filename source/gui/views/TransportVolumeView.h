#pragma once

#include "airplay/IAirplayClientSubscriber.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The transport and volume part of a client row: previous, play/pause and next, a volume
    slider from -30 dB to 0 dB and two buttons that step it by 3 dB. The user's actions go
    to the subscribed client; the client's volume and transport state come back through
    the subscriber callbacks and are shown without being sent back. Message thread only.

    The row subscribes the view (keeping the handle in `subscription` and the client in
    `client`), then enables the controls; when its client goes it resets and disables them. */
class TransportVolumeView : public juce::Component, public IAirplayClientSubscriber
{
public:
    TransportVolumeView();

    /** Enables or disables previous, next, play/pause and the slider; disabling also shows
        the play/pause toggle off. The volume-step buttons stay enabled. */
    void setControlsEnabled(bool enabled);

    /** Shows the play/pause toggle off. */
    void reset();

    void paint(juce::Graphics&) override {}
    void resized() override;

    /** Shown unless the user is changing the volume (dragging the thumb, or a step on its
        way to the client): then the user's value stands. */
    void onVolumeChanged(IAirplayClient& client, double dB) override;
    void onTransportStateChanged(IAirplayClient& client, bool playing) override;

private:
    void stepVolume(double dB);
    void volumeChanged();

    juce::DrawableButton prevButton { "btnPrev", juce::DrawableButton::ImageFitted };
    juce::DrawableButton nextButton { "btnNext", juce::DrawableButton::ImageFitted };
    juce::DrawableButton playPauseButton { "btnPlayPause", juce::DrawableButton::ImageFitted };
    juce::DrawableButton volumeUpButton { "btnVolUp", juce::DrawableButton::ImageFitted };
    juce::DrawableButton volumeDownButton { "btnVolDown", juce::DrawableButton::ImageFitted };
    juce::Slider volumeSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };

    // A step's value reaches the client only when the slider's asynchronous notification
    // runs. Until then a replay or report of the client's volume must not overwrite it, or
    // a step clicked just before the row changes client would be lost.
    bool volumeStepPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TransportVolumeView)
};

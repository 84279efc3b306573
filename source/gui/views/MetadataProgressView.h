#pragma once

#include "airplay/IAirplayClientSubscriber.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The middle of a client row: the track title, a subtitle with album and artist (or the
    sender's name), a progress bar the user cannot move, and the elapsed and total time.
    It follows the subscribed client's metadata and progress, and clears the progress and
    times when a track past 95 percent gets no further report for 5 seconds.
    Message thread only.

    A new view shows "0:00" in both times; the row calls `resetToIdle` right after building
    it and whenever it loses its client. The row subscribes the view (keeping the handle in
    `subscription` and the client in `client`). */
class MetadataProgressView : public juce::Component, public IAirplayClientSubscriber, public juce::Timer
{
public:
    MetadataProgressView();

    /** "Slot" over "//" in grey, the bar at 0 and no times. A pending end-of-track
        countdown keeps running; when it fires it clears what is already clear. */
    void resetToIdle();

    /** "m:ss", or "h:mm:ss" from one hour on; hours are not wrapped at a day. Below one
        second, negative or not a number: "0:00". */
    static juce::String formatTime(double seconds);

    void onConnectionAnnounced(IAirplayClient& client) override;
    void onDaapChanged(IAirplayClient& client, const DaapResponse& daap) override;
    void onProgressChanged(IAirplayClient& client, const IAirplayClient::Progress& progress) override;

    /** The end-of-track countdown's expiry. */
    void timerCallback() override;

    void paint(juce::Graphics&) override {}
    void resized() override;

private:
    void setMetadataColour(juce::Colour colour);

    juce::Label titleLabel { "lblTitle" };
    juce::Label subtitleLabel { "lblSubtitle" };
    juce::Slider progressSlider { "sldProgress" };
    juce::Label elapsedTimeLabel { "lblElapsedTime", "0:00" };
    juce::Label totalTimeLabel { "lblTotalTime", "0:00" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MetadataProgressView)
};

/*
 * Shows one client's track and playback position. The constructor builds the title and subtitle
 * labels, a slider the user cannot move and two time labels. The subscriber callbacks overwrite
 * these as the client reports, always without notifications, so no listener fires. A one-shot
 * timer, started when a report lands near the end of a track, clears the bar and times unless a
 * later report cancels it. `resetToIdle` and `setMetadataColour` together switch title and
 * subtitle between the idle grey and the normal text colour.
 */
#include "gui/views/MetadataProgressView.h"

#include "airplay/SessionDescription.h"
#include "gui/components/Fonts.h"
#include "gui/components/Palette.h"
#include "gui/views/TrackProgress.h"

#include <algorithm>
#include <cmath>

namespace
{
void styleTimeLabel(juce::Label& label, juce::Justification justification)
{
    label.setFont(getRalewayFont(14.0f));
    label.setColour(juce::Label::textColourId, Palette::disabled);
    // Both times share one rectangle; both centred vertically keeps them on one baseline.
    label.setJustificationType(justification);
}

juce::String senderName(IAirplayClient& client)
{
    return client.getSessionDescription().sessionTitle;
}
} // namespace

MetadataProgressView::MetadataProgressView()
{
    titleLabel.setFont(getMontserratBoldFont(28.0f));
    addAndMakeVisible(titleLabel);

    subtitleLabel.setFont(getMontserratFont(18.0f));
    subtitleLabel.setColour(juce::Label::textColourId, Palette::text);
    addAndMakeVisible(subtitleLabel);

    progressSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    progressSlider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // The 0.001 step lets the bar move in tenths of a percent.
    progressSlider.setRange(0.0, 1.0, 0.001);
    progressSlider.setColour(juce::Slider::backgroundColourId, Palette::disabled);
    progressSlider.setColour(juce::Slider::trackColourId, Palette::accent);
    // Disabled so it cannot be dragged; every value comes from the setValue calls below, none of
    // which notifies.
    progressSlider.setEnabled(false);
    addAndMakeVisible(progressSlider);

    styleTimeLabel(elapsedTimeLabel, juce::Justification::centredLeft);
    addAndMakeVisible(elapsedTimeLabel);

    styleTimeLabel(totalTimeLabel, juce::Justification::centredRight);
    addAndMakeVisible(totalTimeLabel);
}

void MetadataProgressView::resetToIdle()
{
    // Placeholder texts for a row with no client; they turn grey just below.
    titleLabel.setText("Slot", juce::dontSendNotification);
    subtitleLabel.setText("//", juce::dontSendNotification);
    progressSlider.setValue(0.0, juce::dontSendNotification);
    elapsedTimeLabel.setText({}, juce::dontSendNotification);
    totalTimeLabel.setText({}, juce::dontSendNotification);
    setMetadataColour(Palette::disabled);
}

juce::String MetadataProgressView::formatTime(double seconds)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // returns "0:00" instead of reaching the integer cast.
    if (!(seconds >= 1.0))
        return "0:00";

    // Far beyond any track, and within what the integer arithmetic below can hold.
    const auto whole = (juce::int64) std::min(seconds, 1.0e15);
    // Example: 3725.9 seconds truncates to 3725, so hours 1, minutes 62 % 60 = 2 and seconds "05",
    // giving "1:02:05".
    const auto hours = whole / 3600;
    const auto minutes = (whole / 60) % 60;
    const auto secs = juce::String(whole % 60).paddedLeft('0', 2);

    if (hours > 0)
        return juce::String(hours) + ":" + juce::String(minutes).paddedLeft('0', 2) + ":" + secs;
    // Below one hour the minutes are not padded: 65 seconds gives "1:05".
    return juce::String(minutes) + ":" + secs;
}

void MetadataProgressView::onConnectionAnnounced(IAirplayClient& announced)
{
    // Only the subtitle changes here: the sender's session title stands in until DAAP metadata
    // arrives, and the title keeps whatever it showed.
    subtitleLabel.setText(senderName(announced), juce::dontSendNotification);
}

void MetadataProgressView::onDaapChanged(IAirplayClient& reporting, const DaapResponse& daap)
{
    titleLabel.setText(daap.itemName, juce::dontSendNotification);

    const auto& album = daap.songAlbum;
    const auto& artist = daap.songArtist;
    juce::String subtitle;
    // "Album - Artist" when both are present, otherwise whichever one is present, otherwise the
    // sender's session title.
    if (album.isNotEmpty() && artist.isNotEmpty())
        subtitle = album + " - " + artist;
    else if (album.isNotEmpty())
        subtitle = album;
    else if (artist.isNotEmpty())
        subtitle = artist;
    else
        subtitle = senderName(reporting);
    subtitleLabel.setText(subtitle, juce::dontSendNotification);

    // Metadata has arrived, so the title and subtitle leave the idle grey.
    setMetadataColour(Palette::text);
}

void MetadataProgressView::onProgressChanged(IAirplayClient&, const IAirplayClient::Progress& reported)
{
    const auto progress = TrackProgress::unwrapped(reported);
    const auto fraction = TrackProgress::fractionOf(progress);
    // Clamped because the slider's range is 0 to 1.
    progressSlider.setValue(std::clamp(fraction, 0.0, 1.0), juce::dontSendNotification);

    // Both times are timestamp differences divided by timestampsPerSecond; formatTime turns a
    // negative difference into "0:00".
    totalTimeLabel.setText(formatTime((progress.end - progress.start) / TrackProgress::timestampsPerSecond),
                           juce::dontSendNotification);
    elapsedTimeLabel.setText(formatTime((progress.current - progress.start) / TrackProgress::timestampsPerSecond),
                             juce::dontSendNotification);

    // Each report past the end-of-track fraction restarts the countdown, because startTimer on a
    // running timer restarts it. A report below the fraction cancels it, so the bar clears only
    // once reports stop near the end.
    if (fraction > TrackProgress::endOfTrackFraction)
        startTimer(TrackProgress::endOfTrackDelayMs);
    else
        stopTimer();
}

void MetadataProgressView::timerCallback()
{
    // Stopped first so that it fires only once; the title and subtitle are left as they were.
    stopTimer();
    progressSlider.setValue(0.0, juce::dontSendNotification);
    elapsedTimeLabel.setText({}, juce::dontSendNotification);
    totalTimeLabel.setText({}, juce::dontSendNotification);
}

void MetadataProgressView::resized()
{
    auto area = getLocalBounds();
    area.removeFromRight(20);

    // Laid out from the bottom up after a 20 px right margin: the time strip is 20 px high, inset
    // 10 px on each side and lifted 8 px towards the bar. Both labels share it and are told apart
    // by their justification. Each min() keeps a short view from taking more height than remains.
    const auto times = area.removeFromBottom(std::min(area.getHeight(), 20)).reduced(10, 0).translated(0, -8);
    elapsedTimeLabel.setBounds(times);
    totalTimeLabel.setBounds(times);

    // The bar is 31 px high. The 10 px left indent applies only to the texts above it: the
    // subtitle gets 20 px and the title 30 px, and any height left over stays empty at the top.
    progressSlider.setBounds(area.removeFromBottom(std::min(area.getHeight(), 31)));
    area.removeFromLeft(10);
    subtitleLabel.setBounds(area.removeFromBottom(std::min(area.getHeight(), 20)));
    titleLabel.setBounds(area.removeFromBottom(std::min(area.getHeight(), 30)));
}

void MetadataProgressView::setMetadataColour(juce::Colour colour)
{
    titleLabel.setColour(juce::Label::textColourId, colour);
    subtitleLabel.setColour(juce::Label::textColourId, colour);
}

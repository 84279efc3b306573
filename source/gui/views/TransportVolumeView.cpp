/*
 * Builds the transport and volume controls, lays them out, and wires them both ways. Button and
 * slider callbacks send to the subscribed client, while the subscriber callbacks update the slider
 * and toggle without notification, so nothing is sent back. Volume steps go through the slider
 * with an asynchronous notification, and volumeStepPending covers the gap between the click and
 * volumeChanged, during which incoming volume reports are ignored. The constructor leaves
 * previous, next, play/pause and the slider disabled until setControlsEnabled turns them on.
 */
#include "gui/views/TransportVolumeView.h"

#include "BinaryData.h"
#include "gui/components/Palette.h"
#include "gui/views/SubscribedClient.h"

#include <memory>
#include <optional>

namespace
{
// Slider range in dB; with a 0.1 interval the slider snaps values to tenths, and a 3 dB step from
// -1.5 clamps to 0.
constexpr double minimumVolume = -30.0;
constexpr double maximumVolume = 0.0;
constexpr double volumeInterval = 0.1;
constexpr double volumeStep = 3.0;

// Parses embedded SVG data; the result is null when the data does not parse, which every caller
// checks before use.
std::unique_ptr<juce::Drawable> loadIcon(const char* svg, int size)
{
    return juce::Drawable::createFromImageData(svg, (size_t) size);
}

/** A copy of the black icon drawn in the given colour; empty without a colour. */
std::unique_ptr<juce::Drawable> inColour(const juce::Drawable& icon, std::optional<juce::Colour> colour)
{
    if (!colour.has_value())
        return {};
    // Icons are drawn in black, so replacing that one colour recolours the whole copy, and the
    // source icon stays black for the other states.
    auto copy = icon.createCopy();
    copy->replaceColour(juce::Colours::black, *colour);
    return copy;
}

/** Normal, pressed and disabled images of one icon; a slot without a colour stays empty, so
    the button falls back to its normal image there. An icon that does not parse leaves the
    button without images. */
void setIconImages(juce::DrawableButton& button, const char* svg, int size, juce::Colour normal,
                   std::optional<juce::Colour> down, std::optional<juce::Colour> disabled)
{
    const auto icon = loadIcon(svg, size);
    if (icon == nullptr)
        return;
    // setImages makes its own copies of the drawables, so the temporaries from inColour may go at
    // the end of this statement; the second slot, the hover image, stays empty.
    button.setImages(inColour(*icon, normal).get(), nullptr, inColour(*icon, down).get(),
                     inColour(*icon, disabled).get());
}

/** The left or right part of an area, at most `width` wide, without taking it away. */
juce::Rectangle<int> leftOf(juce::Rectangle<int> area, int width)
{
    // The area is taken by value, so only the copy is trimmed; a width larger than the area yields
    // the whole area.
    return area.removeFromLeft(width);
}

juce::Rectangle<int> rightOf(juce::Rectangle<int> area, int width)
{
    return area.removeFromRight(width);
}
} // namespace

TransportVolumeView::TransportVolumeView()
{
    // Previous and next show the accent colour normally, and the disabled colour both when pressed
    // and when disabled.
    setIconImages(prevButton, BinaryData::transportprev_svg, BinaryData::transportprev_svgSize, Palette::accent,
                  Palette::disabled, Palette::disabled);
    setIconImages(nextButton, BinaryData::transportnext_svg, BinaryData::transportnext_svgSize, Palette::accent,
                  Palette::disabled, Palette::disabled);

    // The play icon is the normal image and the pause icon the normal image while toggled on, so
    // the button shows pause while playing. Both icons must parse, or the button gets no images.
    const auto play = loadIcon(BinaryData::transportplay_svg, BinaryData::transportplay_svgSize);
    const auto pause = loadIcon(BinaryData::transportpause_svg, BinaryData::transportpause_svgSize);
    if (play != nullptr && pause != nullptr)
        playPauseButton.setImages(inColour(*play, Palette::accent).get(), nullptr, nullptr,
                                  inColour(*play, Palette::disabled).get(), inColour(*pause, Palette::accent).get());
    // Clicking flips the toggle before onClick runs, so the handler sends the new state, true
    // asking to play.
    playPauseButton.setClickingTogglesState(true);

    // The reverse of the transport buttons: the disabled colour normally, the accent colour when
    // pressed, and no disabled image.
    setIconImages(volumeUpButton, BinaryData::volumeup_svg, BinaryData::volumeup_svgSize, Palette::disabled,
                  Palette::accent, std::nullopt);
    setIconImages(volumeDownButton, BinaryData::volumedown_svg, BinaryData::volumedown_svgSize, Palette::disabled,
                  Palette::accent, std::nullopt);

    volumeSlider.setRange(minimumVolume, maximumVolume, volumeInterval);
    volumeSlider.setColour(juce::Slider::trackColourId, Palette::sliderTrack);
    volumeSlider.setColour(juce::Slider::backgroundColourId, Palette::sliderTrack);
    volumeSlider.setColour(juce::Slider::thumbColourId, Palette::accent);

    // Each action looks the client up again, so a click after the subscription has ended does
    // nothing.
    prevButton.onClick = [this] {
        if (auto* target = subscribedClient(*this))
            target->transportPrev();
    };
    nextButton.onClick = [this] {
        if (auto* target = subscribedClient(*this))
            target->transportNext();
    };
    playPauseButton.onClick = [this] {
        if (auto* target = subscribedClient(*this))
            target->transportPlayPause(playPauseButton.getToggleState());
    };
    // Steps go through the slider rather than straight to the client, so the value is snapped and
    // clamped first and volumeChanged sends it.
    volumeUpButton.onClick = [this] { stepVolume(volumeStep); };
    volumeDownButton.onClick = [this] { stepVolume(-volumeStep); };
    volumeSlider.onValueChange = [this] { volumeChanged(); };

    for (auto* control : std::initializer_list<juce::Component*> { &prevButton, &nextButton, &playPauseButton,
                                                                   &volumeUpButton, &volumeDownButton, &volumeSlider })
        addAndMakeVisible(*control);

    // The step buttons are left enabled; setValue still moves a disabled slider, and volumeChanged
    // sends only while a client is subscribed.
    prevButton.setEnabled(false);
    nextButton.setEnabled(false);
    playPauseButton.setEnabled(false);
    volumeSlider.setEnabled(false);
    // Set without notification, so nothing is sent to a client.
    playPauseButton.setToggleState(false, juce::dontSendNotification);
}

void TransportVolumeView::setControlsEnabled(bool enabled)
{
    prevButton.setEnabled(enabled);
    nextButton.setEnabled(enabled);
    playPauseButton.setEnabled(enabled);
    volumeSlider.setEnabled(enabled);
    // Without notification, so disabling never sends a pause.
    if (!enabled)
        playPauseButton.setToggleState(false, juce::dontSendNotification);
}

void TransportVolumeView::reset()
{
    playPauseButton.setToggleState(false, juce::dontSendNotification);
}

void TransportVolumeView::resized()
{
    // Laid out from the bottom: a 20 px strip for the step buttons, the 31 px slider above it, a
    // 10 px gap, then the 40 px transport row; whatever is left above stays empty.
    auto area = getLocalBounds();
    area.removeFromTop(10);

    const auto volumeStrip = area.removeFromBottom(20);
    // The step buttons are nudged outward and 8 px up from the strip's corners.
    volumeDownButton.setBounds(leftOf(volumeStrip, 50).translated(-8, -8));
    volumeUpButton.setBounds(rightOf(volumeStrip, 50).translated(5, -8));

    volumeSlider.setBounds(area.removeFromBottom(31));
    area.removeFromBottom(10);

    const auto transportRow = area.removeFromBottom(40);
    // Centred in the row: in a 200 px row starting at x 0 the button lands at x 83, with (40 - 33)
    // / 2 = 3 px above it.
    playPauseButton.setBounds(transportRow.getX() + (transportRow.getWidth() - 33) / 2,
                              transportRow.getY() + (40 - 33) / 2, 33, 33);
    prevButton.setBounds(leftOf(transportRow, 25).translated(9, 0));
    nextButton.setBounds(rightOf(transportRow, 25).translated(-9, 0));
}

void TransportVolumeView::onVolumeChanged(IAirplayClient&, double dB)
{
    // getThumbBeingDragged returns -1 when nothing is being dragged.
    if (volumeSlider.getThumbBeingDragged() >= 0 || volumeStepPending)
        return;
    // Without notification, so showing the client's volume never sends it back through
    // volumeChanged.
    volumeSlider.setValue(dB, juce::dontSendNotification);
}

void TransportVolumeView::onTransportStateChanged(IAirplayClient&, bool playing)
{
    // Without notification, so showing the client's state sends nothing back.
    playPauseButton.setToggleState(playing, juce::dontSendNotification);
}

void TransportVolumeView::stepVolume(double dB)
{
    // At -1.5 dB a 3 dB step clamps to 0, so the value moves and the flag is set. At 0 the value
    // stays 0 and no notification comes; a flag set then would never clear, and every later report
    // would be ignored.
    const auto before = volumeSlider.getValue();
    // The asynchronous notification runs volumeChanged later on the message thread.
    volumeSlider.setValue(before + dB, juce::sendNotificationAsync);
    // The slider notifies only when the snapped and clamped value moved.
    if (volumeSlider.getValue() != before)
        volumeStepPending = true;
}

void TransportVolumeView::volumeChanged()
{
    // Cleared first, so client reports are shown again even when no client is subscribed to take
    // this value.
    volumeStepPending = false;
    if (auto* target = subscribedClient(*this))
        target->setVolume(volumeSlider.getValue());
}

#pragma once

#include "audio/MeterLevel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A segmented level meter: one column of LED-like cells per channel, lit from the bottom up
    as the peak level rises, coloured from `bottomColour` at the bottom to `topColour` at the
    top. It shows the last levels it was given; smoothing is the meter source's job.
    Message thread only.

    Segment 0 is the top one. Segment i lights when the level reaches
    maxDb - i * (maxDb - minDb) / numSegments: with the default range and 12 segments, the
    top segment at 0 dB (full scale), the bottom one from -55 dB, nothing below -60 dB. */
class LedMeter : public juce::Component
{
public:
    struct Style
    {
        juce::Colour topColour { 255, 80, 5 };
        juce::Colour bottomColour { 75, 226, 20 };
        float minDb = -60.0f;
        float maxDb = 0.0f;
    };

    /** A meter without channels or segments (zero or negative counts) holds no cells and
        paints nothing. */
    LedMeter(int numChannels, int numSegments);

    /** Takes entry j's peak as channel j's level, in dB, floored at `minDb`; channels
        beyond the array keep their level, entries beyond the channels are ignored.
        Repaints only when a channel's number of lit segments changes. */
    void setLevels(const juce::Array<MeterLevel>& newLevels);

    void setStyle(const Style& newStyle);

    void paint(juce::Graphics& g) override;

private:
    void buildSegmentColours(int numSegments);

    /** The lowest level, in dB, at which segment `index` lights. */
    double thresholdOf(int index) const;

    /** How many segments a channel at `level` dB lights (they light from the bottom up). */
    int litSegments(float level) const;

    Style style;
    const int numChannels;
    juce::Array<juce::Colour> segmentColours;
    juce::Array<float> levels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LedMeter)
};

#pragma once

#include "audio/IMeterSourceSubscriber.h"
#include "gui/components/LedMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The levels of one meter source on a two-channel LED meter of twelve segments, 13 pixels
    wide and centred in the view. Passive: whoever holds the source subscribes the view and
    keeps the handle in `subscription`; until then the meter shows nothing lit.
    Message thread only. */
class MeterView : public juce::Component, public IMeterSourceSubscriber
{
public:
    static constexpr int meterWidth = 13;

    MeterView();

    void paint(juce::Graphics&) override {}
    void resized() override;

    void onLevelsChanged(const juce::Array<MeterLevel>& levels) override;

private:
    LedMeter ledMeter { 2, 12 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MeterView)
};

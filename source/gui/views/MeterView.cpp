/*
 * Passes each reported set of levels to the LED meter, which is kept meterWidth wide at full
 * height in the view's centre.
 */
#include "gui/views/MeterView.h"

MeterView::MeterView()
{
    addAndMakeVisible(ledMeter);
}

void MeterView::resized()
{
    ledMeter.setBounds(getLocalBounds().withSizeKeepingCentre(meterWidth, getHeight()));
}

void MeterView::onLevelsChanged(const juce::Array<MeterLevel>& levels)
{
    ledMeter.setLevels(levels);
}

/*
 * Helpers for painting panels. fillFramedRoundedRectangle paints the whole area in the frame
 * colour, then paints the inset area in the fill colour on top, so the frame shows only as the
 * uncovered border. Both fills go through fillRoundedRectangleSafely, which skips empty areas.
 */
#include "gui/components/Drawing.h"

void fillRoundedRectangleSafely(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    if (area.isEmpty())
        return;
    if (cornerRadius > 0.0f)
        g.fillRoundedRectangle(area, cornerRadius);
    else
        g.fillRect(area);
}

juce::Rectangle<float> insetNotBelowZero(juce::Rectangle<float> area, float amount)
{
    // Only the size is clamped, while the origin still moves by the full amount: a width of 20
    // inset by 15 gives max(0, 20 - 30) = 0.
    return { area.getX() + amount, area.getY() + amount, juce::jmax(0.0f, area.getWidth() - 2.0f * amount),
             juce::jmax(0.0f, area.getHeight() - 2.0f * amount) };
}

juce::Rectangle<int> insetNotBelowZero(juce::Rectangle<int> area, int amount)
{
    return { area.getX() + amount, area.getY() + amount, juce::jmax(0, area.getWidth() - 2 * amount),
             juce::jmax(0, area.getHeight() - 2 * amount) };
}

void fillFramedRoundedRectangle(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius,
                                juce::Colour frameColour, float frameWidth, float innerCornerRadius,
                                juce::Colour fillColour)
{
    g.setColour(frameColour);
    fillRoundedRectangleSafely(g, area, cornerRadius);
    g.setColour(fillColour);
    fillRoundedRectangleSafely(g, insetNotBelowZero(area, frameWidth), innerCornerRadius);
}

#pragma once

#include <juce_graphics/juce_graphics.h>

/** Fills a rounded rectangle, or a plain one when the radius is not positive: a negative
    radius would draw spurs outside the corners, over the border around it. */
void fillRoundedRectangleSafely(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);

/** The area shrunk by `amount` on every side, never to a negative size. */
juce::Rectangle<float> insetNotBelowZero(juce::Rectangle<float> area, float amount);
juce::Rectangle<int> insetNotBelowZero(juce::Rectangle<int> area, int amount);

/** A framed rounded panel: the area in the frame colour, then the area inset by the frame
    width in the fill colour, each through fillRoundedRectangleSafely. */
void fillFramedRoundedRectangle(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius,
                                juce::Colour frameColour, float frameWidth, float innerCornerRadius,
                                juce::Colour fillColour);

/*
 * Fills the colour array in the order of the Entry values, so each enumerator indexes its own
 * colour, and hands out one shared instance through get.
 */
#include "gui/components/ColourScheme.h"

ColourScheme::ColourScheme()
    : colours { juce::Colour(1, 1, 1),       juce::Colour(246, 246, 246), juce::Colour(18, 18, 18),
                juce::Colour(38, 38, 38),    juce::Colour(64, 64, 64),    juce::Colour(152, 152, 152),
                juce::Colour(255, 86, 15),   juce::Colour(179, 3, 2),     juce::Colour(255, 183, 2),
                juce::Colour(28, 27, 27),    juce::Colour(45, 45, 45),    juce::Colour(14, 14, 14),
                juce::Colour(23, 23, 23),    juce::Colour(255, 255, 255), juce::Colour(200, 200, 200) }
{
}

const ColourScheme& ColourScheme::get()
{
    // A function-local static, constructed once on the first call.
    static const ColourScheme scheme;
    return scheme;
}

#pragma once

#include <juce_graphics/juce_graphics.h>

/** Fonts on the typefaces embedded in the program. Each typeface is made from its font data
    on first use and kept until the framework shuts down. Message thread only. */
juce::Font getRalewayFont(float height);
juce::Font getRalewayMediumFont(float height);
juce::Font getRalewayExtraBoldFont(float height);
juce::Font getMontserratFont(float height);
juce::Font getMontserratBoldFont(float height);
juce::Font getMontserratLightFont(float height);

/** The typeface behind getRalewayFont, which CustomLookAndFeel makes its default sans-serif. */
juce::Typeface::Ptr getRalewayTypeface();

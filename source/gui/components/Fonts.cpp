#include "gui/components/Fonts.h"

#include "BinaryData.h"

namespace
{
juce::Font fontOn(const juce::Typeface::Ptr& typeface, float height)
{
    return juce::Font(typeface).withHeight(height);
}

juce::Typeface::Ptr makeTypeface(const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
}
} // namespace

juce::Typeface::Ptr getRalewayTypeface()
{
    static const juce::Typeface::Ptr typeface =
        makeTypeface(BinaryData::Raleway_400Regular_ttf, BinaryData::Raleway_400Regular_ttfSize);
    return typeface;
}

juce::Font getRalewayFont(float height)
{
    return fontOn(getRalewayTypeface(), height);
}

juce::Font getRalewayMediumFont(float height)
{
    static const juce::Typeface::Ptr typeface =
        makeTypeface(BinaryData::Raleway_500Medium_ttf, BinaryData::Raleway_500Medium_ttfSize);
    return fontOn(typeface, height);
}

juce::Font getRalewayExtraBoldFont(float height)
{
    static const juce::Typeface::Ptr typeface =
        makeTypeface(BinaryData::Raleway_800ExtraBold_ttf, BinaryData::Raleway_800ExtraBold_ttfSize);
    return fontOn(typeface, height);
}

juce::Font getMontserratFont(float height)
{
    static const juce::Typeface::Ptr typeface =
        makeTypeface(BinaryData::Montserrat_400Regular_ttf, BinaryData::Montserrat_400Regular_ttfSize);
    return fontOn(typeface, height);
}

juce::Font getMontserratBoldFont(float height)
{
    static const juce::Typeface::Ptr typeface =
        makeTypeface(BinaryData::Montserrat_700Bold_ttf, BinaryData::Montserrat_700Bold_ttfSize);
    return fontOn(typeface, height);
}

juce::Font getMontserratLightFont(float height)
{
    static const juce::Typeface::Ptr typeface =
        makeTypeface(BinaryData::Montserrat_300Light_ttf, BinaryData::Montserrat_300Light_ttfSize);
    return fontOn(typeface, height);
}

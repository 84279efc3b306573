/*
 * Builds fonts from font files embedded in the program as binary data. Each public getter names
 * one file by its data symbol and size as template arguments, so each file gets its own
 * instantiation of EmbeddedTypeface, held through ReleasedAtShutdown. Later calls for the same
 * file return the same typeface pointer. A font then wraps that typeface at the requested height.
 */
#include "gui/components/Fonts.h"

#include "gui/components/ReleasedAtShutdown.h"

#include "BinaryData.h"

namespace
{
// The data is taken as a reference to the binary-data pointer variable, which lets a
// namespace-scope symbol serve as a template argument. Files with distinct symbols therefore never
// share a typeface.
template <const char* const& data, int size>
struct EmbeddedTypeface
{
    // The typeface is read from the font data in memory rather than from installed fonts. The int
    // size from the binary data is converted to size_t for the call.
    const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
};

// One typeface per embedded font file, made on first use and released when the framework
// shuts down: a typeface caches the outlines of the glyphs it has drawn.
template <const char* const& data, int size>
juce::Typeface::Ptr embeddedTypeface()
{
    return ReleasedAtShutdown<EmbeddedTypeface<data, size>>::get().typeface;
}

template <const char* const& data, int size>
juce::Font embeddedFont(float height)
{
    return juce::Font(embeddedTypeface<data, size>()).withHeight(height);
}
} // namespace

juce::Typeface::Ptr getRalewayTypeface()
{
    return embeddedTypeface<BinaryData::Raleway_400Regular_ttf, BinaryData::Raleway_400Regular_ttfSize>();
}

juce::Font getRalewayFont(float height)
{
    return embeddedFont<BinaryData::Raleway_400Regular_ttf, BinaryData::Raleway_400Regular_ttfSize>(height);
}

juce::Font getRalewayMediumFont(float height)
{
    return embeddedFont<BinaryData::Raleway_500Medium_ttf, BinaryData::Raleway_500Medium_ttfSize>(height);
}

juce::Font getRalewayExtraBoldFont(float height)
{
    return embeddedFont<BinaryData::Raleway_800ExtraBold_ttf, BinaryData::Raleway_800ExtraBold_ttfSize>(height);
}

juce::Font getMontserratFont(float height)
{
    return embeddedFont<BinaryData::Montserrat_400Regular_ttf, BinaryData::Montserrat_400Regular_ttfSize>(height);
}

juce::Font getMontserratBoldFont(float height)
{
    return embeddedFont<BinaryData::Montserrat_700Bold_ttf, BinaryData::Montserrat_700Bold_ttfSize>(height);
}

juce::Font getMontserratLightFont(float height)
{
    return embeddedFont<BinaryData::Montserrat_300Light_ttf, BinaryData::Montserrat_300Light_ttfSize>(height);
}

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>

/** The interface's second colour record: 15 opaque greys and signal colours, built on first
    use and kept for the rest of the process. Not the framework's colour scheme. */
class ColourScheme
{
public:
    enum Entry : std::size_t
    {
        black = 0,
        nearWhite = 1,
        meterBackground = 2,
        darkGrey = 3,
        aboutBackground = 4,
        midGrey = 5,
        orange = 6,
        red = 7,
        amber = 8,
        panelDark = 9,
        panelMid = 10,
        panelDeep = 11,
        panelDarker = 12,
        brightText = 13,
        dimText = 14,
        numEntries
    };

    static const ColourScheme& get();

    juce::Colour operator[](Entry entry) const noexcept { return colours[entry]; }

private:
    ColourScheme();

    std::array<juce::Colour, numEntries> colours;
};

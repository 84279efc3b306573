#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

struct _XDisplay;

/** Reads the screen from the X server: a plug-in draws its editor in a window of its own
    framework, which the host's components cannot see into. */
class ScreenProbe
{
public:
    ScreenProbe();
    ~ScreenProbe();

    ScreenProbe(const ScreenProbe&) = delete;
    ScreenProbe& operator=(const ScreenProbe&) = delete;

    /** The pixel value at a point of the screen; 0 where it cannot be read. */
    unsigned long pixelAt(juce::Point<int> screen) const;

    /** A digest of an area of the screen, to tell whether anything in it changed. */
    std::uint64_t areaDigest(juce::Rectangle<int> screen) const;

    /** True once a window of the given size is shown somewhere inside the host window. */
    bool showsChildWindow(juce::Component& hostWindow, juce::Point<int> size) const;

private:
    bool hasShownDescendant(unsigned long window, juce::Point<int> size) const;

    _XDisplay* display = nullptr;
};

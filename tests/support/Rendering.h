#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tandrel::test
{
/** Paints the component (and its children) into a new ARGB image of its size with the
    software renderer; no window is needed. */
juce::Image renderComponent(juce::Component& component);

/** True when every channel (alpha too) differs by at most `tolerance`: anti-aliased path
    fills land a step or two off the exact colour even where they cover a pixel fully. */
bool coloursNear(juce::Colour a, juce::Colour b, int tolerance = 4);

/** How many pixels of the area (clipped to the image) are near the colour. */
int countPixelsNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 4);

/** Writes the image as a PNG beside the test program, for a person to look at; the file,
    or none when it could not be written. */
juce::File writePngBesideTestProgram(const juce::Image& image, const juce::String& fileName);

/** Counts the repaints a component asks for (no window needed). Makes the component
    visible; while installed, the component does not paint, so render before or after. */
class RepaintCounter
{
public:
    explicit RepaintCounter(juce::Component& component);
    ~RepaintCounter();

    RepaintCounter(const RepaintCounter&) = delete;
    RepaintCounter& operator=(const RepaintCounter&) = delete;

    int count() const noexcept { return *repaints; }
    void reset() noexcept { *repaints = 0; }

private:
    class Probe;
    juce::Component::SafePointer<juce::Component> target;
    std::shared_ptr<int> repaints = std::make_shared<int>(0);
    Probe* probe = nullptr;
};
} // namespace tandrel::test

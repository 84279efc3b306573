#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Size limits of a desktop window's client area (the window without the frame a window
    manager draws around it).

    The framework hands a window manager the limits less the frame's size, taking them for
    the framed window's; a window manager applies them to the client area, which could then
    be made smaller than its limits by the frame's size. Told the frame, this constrainer
    gives the framework the limits plus the frame, while it keeps the client area itself
    (the window's own bounds, resized from its corner) to the limits as they are. */
class ClientAreaConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    ClientAreaConstrainer(int minimumWidth, int minimumHeight, int maximumWidth, int maximumHeight);

    /** The frame around the client area; changes the limits the framework reads. */
    void setFrame(const juce::BorderSize<int>& frame);
    const juce::BorderSize<int>& getFrame() const noexcept { return frame; }

    void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                     const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                     bool isStretchingBottom, bool isStretchingRight) override;

private:
    int minimumWidth, minimumHeight, maximumWidth, maximumHeight;
    juce::BorderSize<int> frame;
};

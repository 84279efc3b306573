#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** Where the window system really shows a desktop window's client area (the window without
    the frame a window manager draws around it), in logical screen coordinates.

    The framework's own idea of a window's bounds can lag behind the window system: a
    window manager that places a window inside its frame does not always report the move to
    the window. On X11 this asks the X server itself; elsewhere it is the framework's idea.
    Message thread only. */
class NativeClientArea
{
public:
    /** The client area of the component's desktop window, or nothing when it has none. */
    static std::optional<juce::Rectangle<int>> of(juce::Component& window);

    /** The window's outermost window below the screen's root: the frame a window manager
        put it in, or the window itself when it has none. */
    struct OuterWindow
    {
        juce::uint64 id = 0;
        juce::Rectangle<int> bounds; // logical screen coordinates, with its border
    };
    static std::optional<OuterWindow> outerWindowOf(juce::Component& window);

    /** Tells the framework (and whoever else reads the window's properties) the size of a
        frame that the window manager drew around the window without saying so, as a
        window manager that reports frames would. */
    static void reportFrameSize(juce::Component& window, const juce::BorderSize<int>& frame);

    /** Asks for the window to be put on the place (the framework's own bounds: the client
        area, which the framework asks for less the frame it knows of), as the framework's
        own move does, without changing the framework's idea of where the window is. */
    static void askForPlace(juce::Component& window, juce::Rectangle<int> bounds);

    /** Whether a window manager has put the window into a frame of known size: until then
        it may still move the window to where it places new windows. */
    static bool isFramed(juce::Component& window);

    /** Whether a window manager runs on the window's screen, so that one will frame it. */
    static bool hasWindowManager(juce::Component& window);

    /** Whether the window manager says it reports the frames it draws (so that a window
        can wait for `isFramed`); one that does not never will. */
    static bool windowManagerReportsFrames(juce::Component& window);

    /** Whether the window system shows the window (mapped, with every parent): a window
        manager has taken it on, or there is none. */
    static bool isViewable(juce::Component& window);

    /** Whether the window manager has maximised the window (both ways). */
    static bool isMaximised(juce::Component& window);

    /** Asks the window manager to maximise the window or to give it back its earlier size;
        a window it has not taken on yet is not changed. */
    static void setMaximised(juce::Component& window, bool shouldBeMaximised);

    /** Hands the window manager the window's size limits again, as its constrainer now
        gives them, together with the place and size the framework asked for last (the
        framework's own move hands it those alone). */
    static void updateSizeLimits(juce::Component& window);
};

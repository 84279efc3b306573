#pragma once

#include "standalone/ClientAreaConstrainer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** The standalone application's window: a native title bar with minimise, maximise and
    close, the processor's editor as its content, resizable from 666 by 318 up to 10,000 by
    10,000 pixels, first centred on the screen. Its close button calls `onClose` and
    nothing else; outside macOS, Ctrl+Q asks the application to quit. Message thread. */
class MainWindow : public juce::DocumentWindow, private juce::Timer
{
public:
    static constexpr int minimumWidth = 666;
    static constexpr int minimumHeight = 318;
    static constexpr int maximumSize = 10'000;

    MainWindow(const juce::String& name, juce::Component* ownedContent);
    ~MainWindow() override;

    void closeButtonPressed() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void moved() override;
    void resized() override;

    /** The window's place for the saved state, in the framework's window-state form:
        "x y w h", the client area (the window without the window manager's frame) where
        the screen shows it, with "fs " before it when the window is full screen or
        maximised (the area then being the one it returns to). */
    juce::String getPlacement();

    /** Puts the client area exactly where `getPlacement` found it, within the size limits
        and on a screen, and keeps it there while a window manager frames and places the
        new window; a maximised window is then maximised again, returning to that area
        when the user un-maximises it. Also reads the framework's own form (a frame size
        after the area is ignored). False, changing nothing, for text that names no area. */
    bool restorePlacement(const juce::String& placement);

    std::function<void()> onClose;

private:
    /** What the window manager has made of the window: the window it framed it in and the
        client area's place inside, which the user's moves never change. */
    struct Framing
    {
        juce::uint64 window = 0; // the framework makes a new one when the window's style changes
        juce::uint64 outerWindow = 0;
        juce::BorderSize<int> frame; // around the client area
        bool framed = false;

        /** The same outer window, with the client area at the same place inside: the size
            of the frame's far sides follows the window's size, one step behind it. */
        bool operator==(const Framing& other) const
        {
            return window == other.window && outerWindow == other.outerWindow && framed == other.framed
                   && frame.getLeft() == other.frame.getLeft() && frame.getTop() == other.frame.getTop();
        }
    };

    void timerCallback() override;
    /** Puts the client area on the area and watches it settle; `frameLeft` is the frame of
        a window manager that has just left. */
    void settleAt(juce::Rectangle<int> area, juce::BorderSize<int> frameLeft = {});
    /** Asks the window system for the framework's bounds, and the window manager again for
        the size limits. */
    void askFor(juce::Rectangle<int> bounds);
    void finishSettling();
    std::optional<Framing> currentFraming();
    /** Tells the framework the frame around the window when the window manager does not:
        the framework places the window by its frame, and without its size puts the frame
        where the client area should go. */
    void reportUnreportedFrame(const Framing& framing);
    /** Remembers the client area while the window is neither maximised nor minimised: the
        area a maximised window returns to, and the one it goes back to when a window manager
        frames it anew. `watching`: looked at between settlings, not after a move. */
    void noteNormalArea(bool watching = false);
    /** The client area as the window system shows it, while the window is neither
        minimised, full screen nor maximised. */
    std::optional<juce::Rectangle<int>> normalAreaShown();
    /** Makes the area the normal one, the one before it the earlier. */
    void rememberNormalArea(juce::Rectangle<int> shown);

    ClientAreaConstrainer clientAreaLimits { minimumWidth, minimumHeight, maximumSize, maximumSize };

    /** Where `restorePlacement` put the client area, while it watches the window settle. */
    juce::Rectangle<int> placedArea;
    juce::BorderSize<int> frameLeftBehind;
    bool settling = false;
    int settleTicks = 0;
    int ticksInPlace = 0;
    int corrections = 0;
    juce::Rectangle<int> lastAsked;
    std::optional<Framing> framingAsked;
    int ticksSinceAsked = 0;
    bool seenInPlace = false;
    std::optional<Framing> framingInPlace;
    bool maximiseWhenSettled = false;

    // The last two normal areas: a window manager may say that it maximised the window
    // only after the maximised size has reached the window, which then takes it for a
    // normal one.
    juce::Rectangle<int> normalArea;
    juce::Rectangle<int> earlierNormalArea;

    // The framing under which `normalArea` was noted; once a window manager's frame has
    // held for a while, a change of framing puts the client area back there.
    std::optional<Framing> normalFraming;
    bool trustedFraming = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};

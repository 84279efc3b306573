#pragma once

#include "standalone/ClientAreaConstrainer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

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
    void timerCallback() override;
    void finishSettling();
    /** Remembers the client area while the window is neither maximised nor minimised: the
        area a maximised window returns to. */
    void noteNormalArea();

    ClientAreaConstrainer clientAreaLimits { minimumWidth, minimumHeight, maximumSize, maximumSize };

    /** Where `restorePlacement` put the client area, while it watches the window settle. */
    juce::Rectangle<int> placedArea;
    int settleTicks = 0;
    int ticksInPlace = 0;
    int corrections = 0;
    bool seenInPlace = false;
    bool maximiseWhenSettled = false;

    // The last two normal areas: a window manager may say that it maximised the window
    // only after the maximised size has reached the window, which then takes it for a
    // normal one.
    juce::Rectangle<int> normalArea;
    juce::Rectangle<int> earlierNormalArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Tells a click aimed at a component from one that reached it only because the component
    had just arrived under the pointer: a press handled within the interval after the
    component moved on the screen (by itself or by anything above it: a row that slides up,
    a list whose view shifts), changed size, or was shown (`arrived`) was aimed at what was
    there before, as the second press of a double click on a button whose row went.

    Only clicks made with a mouse press are judged; a click from the keyboard (or any
    other without a press on the component) is always the user's. Moves of the top-level
    window itself do not count: the pointer does not land on anything new by them.
    Message thread only. */
class ArrivalGuard : private juce::ComponentMovementWatcher, private juce::MouseListener
{
public:
    /** The clock and the interval by which presses are judged. */
    struct Timing
    {
        std::function<juce::Time()> now;
        juce::RelativeTime interval;

        /** The system's clock and the double-click interval. */
        static Timing ofTheSystem();
    };

    /** Watches `guarded` and every component above it; the presses judged are those on
        `guarded` and on its children. */
    ArrivalGuard(juce::Component& guarded, Timing timing);
    ~ArrivalGuard() override;

    /** Judges presses by another clock from now on; for a component that has not arrived
        yet. */
    void setTiming(Timing newTiming);

    /** The component has just come to where it is by other means than a move (it was
        shown). */
    void arrived();

    /** Whether the click being handled now comes from a mouse press on the component that
        was handled within the interval after the component arrived. */
    bool clickWasAimedElsewhere() const noexcept;

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    juce::Component::SafePointer<juce::Component> guarded;
    Timing timing;
    juce::Time arrivedAt;
    bool pressed = false;
    bool pressAimedElsewhere = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ArrivalGuard)
};

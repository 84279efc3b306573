#pragma once

#include "gui/components/ArrivalGuard.h"
#include "gui/components/DeferredDeletion.h"
#include "gui/components/PopupView.h"
#include "gui/components/RectangleComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Owns a queue of popups and shows the first one centred over its own children on a
    dimming overlay; closes popups on request, on Escape and on a click outside, and then
    shows the next. A subclass registers the container as a mouse listener of itself and
    all nested children, so that it sees every click in its area.

    The shown popup has the keyboard (its Escape closes it): when it shows before its window
    is the active one, it takes the keyboard as soon as the window gets it. A control inside
    the popup that the user gave the keyboard (a click into a text field, Tab) keeps it when
    the window loses and regains the keyboard: neither the popup, another of its controls nor
    a control behind it takes it back. */
class PopupViewContainer : public juce::Component, private juce::FocusChangeListener, private juce::KeyListener
{
public:
    enum ShowMode : int
    {
        /** Show only when idle; otherwise refuse. Closing does nothing. */
        ifIdle = 0,
        /** Append; a shown closable popup makes way for the next. */
        enqueue = 1,
        followUp = 2,
        /** As enqueue, also for a shown popup that is not closable. */
        replace = 3
    };

    PopupViewContainer();
    ~PopupViewContainer() override;

    /** Takes the popup out of the pointer unless it is refused (or null); a refused popup
        stays with the caller. */
    void showPopupView(std::unique_ptr<PopupView>& popup, ShowMode mode);

    /** Closes the given popup (it leaves the queue; the next shows if it was the shown one),
        or with none given the shown one, if the mode allows. */
    void closePopupView(juce::Component* popup, ShowMode mode);

    PopupView* getShownPopupView() const noexcept { return popups.isEmpty() ? nullptr : popups.getFirst(); }
    int getNumQueuedPopupViews() const noexcept { return popups.size(); }
    PopupView* getQueuedPopupView(int index) const noexcept { return popups[index]; }
    bool isOverlayShown() const noexcept { return overlay.isVisible(); }

    /** The clock and interval by which the popups shown from now on judge presses on their
        buttons (`PopupView`); by default the system's. */
    void setPressTiming(ArrivalGuard::Timing timing);

    using juce::Component::keyPressed;
    void mouseDown(const juce::MouseEvent& e) override;
    void resized() override;
    void paint(juce::Graphics&) override {}

private:
    void globalFocusChanged(juce::Component* focused) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    void showNextPopupView();
    /** Takes a queued popup out of the queue and out of view (deleted once the current event
        is over) and, if it was the shown one, shows the next. Ignores popups not queued. */
    void close(PopupView* popup);
    void addOverlay();
    /** Notes which control of the shown popup a press there gives the keyboard to. */
    void noteKeyboardTarget(const juce::MouseEvent& e, PopupView& shown);

    juce::OwnedArray<PopupView> popups;
    RectangleComponent overlay;
    DeferredDeletion retired;
    ArrivalGuard::Timing pressTiming = ArrivalGuard::Timing::ofTheSystem();
    // The control inside the shown popup that the user gave the keyboard; null for the popup
    // itself.
    juce::Component::SafePointer<juce::Component> keyboardControl;
    bool tabPressed = false;
    // The container hears a click on itself twice: as the component and as its own listener.
    juce::Time lastMouseDownTime;
    int lastMouseDownSource = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PopupViewContainer)
};

#include "gui/components/PopupViewContainer.h"

PopupViewContainer::PopupViewContainer()
{
    overlay.colour = juce::Colour(0x4c1a1a1a);
    overlay.setInterceptsMouseClicks(false, true);
    overlay.setVisible(false);

    // Added once the subclass's constructor has added its own children, so that the overlay
    // lies above them and below every popup.
    juce::MessageManager::callAsync([container = juce::Component::SafePointer<PopupViewContainer>(this)] {
        if (container != nullptr)
            container->addOverlay();
    });

    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PopupViewContainer::~PopupViewContainer()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    popups.clear(true);
}

void PopupViewContainer::globalFocusChanged(juce::Component* focused)
{
    auto* shown = getShownPopupView();
    if (shown == nullptr || focused == nullptr || !shown->isShowing())
        return;
    if (shown->isParentOf(focused))
    {
        keyboardControl = focused;
        return;
    }
    // Anything else of the window that has the keyboard while a popup is shown got it back
    // with the window (the framework returns it to what had it when the window last lost
    // it): the window itself, the popup, or a control behind the popup. In a host under a
    // window manager every click into the plug-in's window first takes the keyboard to the
    // host's window, and the plug-in's window gets it back only after the click was handled;
    // a popup shown by that click, or a field clicked in it, could not keep the keyboard.
    if (focused != shown && !focused->isParentOf(shown) && !isParentOf(focused))
        return;

    // The keyboard goes to the control of the popup that the user gave it, or else to the
    // popup (a popup shown while its window was not yet the active one could not take it
    // either: a window manager activates a new window some time after it asked to be shown).
    if (keyboardControl != nullptr && shown->isParentOf(keyboardControl) && keyboardControl->isShowing())
        keyboardControl->grabKeyboardFocus();
    else if (focused != shown)
        shown->grabKeyboardFocus();
}

void PopupViewContainer::noteKeyboardTarget(const juce::MouseEvent& e, PopupView& shown)
{
    // What the framework gives the keyboard to on a press: the nearest component from the
    // one pressed up that wants it; nothing when the pressed one takes no keyboard on a click.
    for (auto* c = e.originalComponent; c != nullptr && c != &shown; c = c->getParentComponent())
    {
        if (c == e.originalComponent && !c->getMouseClickGrabsKeyboardFocus())
            return;
        if (c->getWantsKeyboardFocus() && c->isEnabled())
        {
            keyboardControl = c;
            return;
        }
    }
    keyboardControl = nullptr;
}

void PopupViewContainer::addOverlay()
{
    addChildComponent(overlay);
    overlay.setBounds(getLocalBounds());
    // A popup shown before this call stays above the overlay.
    if (auto* shown = getShownPopupView())
        shown->toFront(false);
}

void PopupViewContainer::showPopupView(std::unique_ptr<PopupView>& popup, ShowMode mode)
{
    if (popup == nullptr)
        return;
    if (mode == ifIdle && !popups.isEmpty())
        return;

    const auto wasEmpty = popups.isEmpty();
    popups.add(popup.release());

    if (wasEmpty)
    {
        showNextPopupView();
        return;
    }

    auto* shown = popups.getFirst();
    if (mode == replace || shown->isClosable())
        close(shown);
}

void PopupViewContainer::closePopupView(juce::Component* popup, ShowMode mode)
{
    if (mode == ifIdle)
        return;

    if (popup != nullptr)
    {
        close(dynamic_cast<PopupView*>(popup));
        return;
    }

    auto* shown = getShownPopupView();
    if (shown != nullptr && (mode == replace || shown->isClosable()))
        close(shown);
}

void PopupViewContainer::showNextPopupView()
{
    auto* next = getShownPopupView();
    if (next == nullptr)
    {
        overlay.setVisible(false);
        return;
    }

    next->onClose = [container = juce::Component::SafePointer<PopupViewContainer>(this),
                     popup = juce::Component::SafePointer<PopupView>(next)] {
        // Posted: the close takes effect once the event that asked for it has finished.
        juce::MessageManager::callAsync([container, popup] {
            if (container != nullptr && popup != nullptr)
                container->close(popup.getComponent());
        });
    };

    // Placed before it shows or takes the focus: for a moment at its own origin it could
    // cover the control under the pointer, which would then lose the press that closed the
    // previous popup and make no click.
    keyboardControl = nullptr;
    addChildComponent(next);
    next->toFront(false);
    resized();
    next->setVisible(true);
    if (next->isShowing())
        next->grabKeyboardFocus();
    overlay.setVisible(true);
}

void PopupViewContainer::close(PopupView* popup)
{
    const auto index = popups.indexOf(popup);
    if (index < 0)
        return;

    popup->onClose = nullptr;
    popups.removeObject(popup, false);
    retired.retire(std::unique_ptr<juce::Component>(popup));
    if (index == 0)
        showNextPopupView();
}

void PopupViewContainer::mouseDown(const juce::MouseEvent& e)
{
    if (e.eventTime == lastMouseDownTime && e.source.getIndex() == lastMouseDownSource)
        return;
    lastMouseDownTime = e.eventTime;
    lastMouseDownSource = e.source.getIndex();

    auto* shown = getShownPopupView();
    if (shown == nullptr)
        return;

    // The popup's shadow margin counts as inside.
    const auto position = e.getEventRelativeTo(shown).getPosition();
    if (shown->getLocalBounds().contains(position))
    {
        if (shown->isParentOf(e.originalComponent) || e.originalComponent == shown)
            noteKeyboardTarget(e, *shown);
        return;
    }

    if (shown->isClosable())
        close(shown);
}

void PopupViewContainer::resized()
{
    for (auto* popup : popups)
    {
        popup->setSize(juce::jmax(0, juce::jmin(popup->getWidth(), getWidth() - 60)), popup->getHeight());
        if (popup->getParentComponent() == this)
            popup->setCentrePosition(getLocalBounds().getCentre());
    }
    overlay.setBounds(getLocalBounds());
}

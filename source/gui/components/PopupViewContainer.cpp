#include "gui/components/PopupViewContainer.h"

#include <utility>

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
    addKeyListener(this);
}

PopupViewContainer::~PopupViewContainer()
{
    removeKeyListener(this);
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    popups.clear(true);
}

void PopupViewContainer::globalFocusChanged(juce::Component* focused)
{
    auto* shown = getShownPopupView();
    if (shown == nullptr || focused == nullptr || !shown->isShowing())
        return;
    // Only this view's keyboard: not a message shown over it, not a menu's own window.
    if (focused != shown && !shown->isParentOf(focused) && !focused->isParentOf(shown) && !isParentOf(focused))
        return;
    if (std::exchange(tabPressed, false) && (focused == shown || shown->isParentOf(focused)))
        keyboardControl = focused == shown ? nullptr : focused;

    // While a popup is shown, the keyboard is where the user put it in the popup (a click, Tab),
    // or else on the popup. Anything else got it back with the window, which the framework
    // returns to what had it when the window last lost it: the window itself, a control
    // behind the popup, the popup or another field of it. In a host under a window manager
    // every click into the plug-in's window first takes the keyboard to the host's window,
    // and the plug-in's window gets it back only after the click was handled, so neither the
    // field clicked nor a popup that the click showed would keep it. A popup shown while its
    // window was not yet the active one (a window manager activates a new window some time
    // after it asked to be shown) could not take it either.
    const auto controlWanted = keyboardControl != nullptr && shown->isParentOf(keyboardControl)
                            && keyboardControl->isShowing() && keyboardControl->isEnabled();
    auto* wanted = controlWanted ? keyboardControl.getComponent() : static_cast<juce::Component*>(shown);
    if (focused != wanted)
        wanted->grabKeyboardFocus();
}

bool PopupViewContainer::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // Tab moves the keyboard to another control of the popup once no control took the key.
    if (key.getKeyCode() == juce::KeyPress::tabKey)
        tabPressed = true;
    return false;
}

void PopupViewContainer::noteKeyboardTarget(const juce::MouseEvent& e, PopupView& shown)
{
    tabPressed = false;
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

void PopupViewContainer::setPressTiming(ArrivalGuard::Timing timing)
{
    pressTiming = std::move(timing);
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

    keyboardControl = nullptr;
    tabPressed = false;
    // Its arrival is timed by this container's clock from the moment it joins the view.
    next->judgePressesBy(pressTiming);

    // Placed before it shows or takes the focus: for a moment at its own origin it could
    // cover the control under the pointer, which would then lose the press that closed the
    // previous popup and make no click.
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

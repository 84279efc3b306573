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
}

PopupViewContainer::~PopupViewContainer()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    popups.clear(true);
}

void PopupViewContainer::globalFocusChanged(juce::Component* focused)
{
    // A popup shown while its window was not yet the active one (a window manager maps and
    // activates a new window some time after it asked to be shown) could not take the
    // keyboard then. When the window gets it, the keyboard goes to the popup, not to the
    // window; a control that took it on its own keeps it.
    auto* shown = getShownPopupView();
    if (shown == nullptr || focused == nullptr || !shown->isShowing() || shown->hasKeyboardFocus(true))
        return;
    if (focused->isParentOf(shown))
        shown->grabKeyboardFocus();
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
        return;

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

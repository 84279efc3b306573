#include "gui/components/ArrivalGuard.h"

ArrivalGuard::Timing ArrivalGuard::Timing::ofTheSystem()
{
    return { [] { return juce::Time::getCurrentTime(); },
             juce::RelativeTime::milliseconds(juce::MouseEvent::getDoubleClickTimeout()) };
}

ArrivalGuard::ArrivalGuard(juce::Component& component, Timing timingToUse)
    : juce::ComponentMovementWatcher(&component), guarded(&component), timing(std::move(timingToUse))
{
    component.addMouseListener(this, true);
}

ArrivalGuard::~ArrivalGuard()
{
    if (guarded != nullptr)
        guarded->removeMouseListener(this);
}

void ArrivalGuard::setTiming(Timing newTiming)
{
    timing = std::move(newTiming);
}

void ArrivalGuard::arrived()
{
    arrivedAt = timing.now();
}

bool ArrivalGuard::clickWasAimedElsewhere() const noexcept
{
    // A button calls its click handler from its own mouse-up, before the listeners hear of
    // the release: a press still held is the one behind this click.
    return pressed && pressAimedElsewhere;
}

void ArrivalGuard::componentMovedOrResized(bool, bool)
{
    // The position is taken relative to the top-level component, so this is every change
    // of where the component shows inside its window, whatever made it.
    arrived();
}

void ArrivalGuard::mouseDown(const juce::MouseEvent&)
{
    // Timed by the same clock as the arrival, when the press is handled: a press made just
    // before the arrival but queued behind it reaches what arrived.
    pressed = true;
    pressAimedElsewhere = timing.now() - arrivedAt < timing.interval;
}

void ArrivalGuard::mouseUp(const juce::MouseEvent&)
{
    pressed = false;
}

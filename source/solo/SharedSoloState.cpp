/*
 * Tracks which subscribers are soloed and publishes their count atomically for the audio thread.
 * Every solo change, join, leave or exclusive switch-off ends in a recount over the subscriber
 * list. Each notification can re-enter and attach or detach subscribers, so state is read again
 * after every soloActiveStateChanged call.
 */
#include "solo/SharedSoloState.h"

#include <utility>

void SharedSoloState::updateSoloCount()
{
    int count = 0;
    for (const auto& entry : subscribers.getSubscribers())
        if (entry.subscriber->soloActive)
            ++count;
    soloCount.store(count);
}

bool SharedSoloState::setExclusive(bool exclusive)
{
    return std::exchange(exclusiveSoloActive, exclusive) != exclusive;
}

void SharedSoloState::setExclusiveSoloActive(Subscriber* except)
{
    subscribers.forEach([except](Subscriber& subscriber) {
        if (&subscriber == except || subscriber.state == nullptr)
            return;
        if (subscriber.soloActive)
        {
            subscriber.soloActive = false;
            subscriber.soloActiveStateChanged(false);
        }
        // The notification may have moved the subscriber to another state or out of any.
        if (subscriber.state != nullptr)
            subscriber.state->updateSoloCount();
    });
}

void SharedSoloState::Subscriber::attach(SharedSoloState* newState)
{
    if (newState == state)
        return;

    auto* oldState = std::exchange(state, nullptr);
    unsubscribe.reset();
    // A soloed subscriber that leaves must no longer silence the others there.
    if (oldState != nullptr && soloActive)
    {
        soloActive = false;
        oldState->updateSoloCount();
    }

    if (newState != nullptr)
        unsubscribe = newState->subscribers.add(this);
    state = newState;
    soloActive = false;
    soloActiveStateChanged(false);
}

void SharedSoloState::Subscriber::setSoloActive(bool active)
{
    if (state == nullptr)
        return;

    if (active != soloActive)
    {
        soloActive = active;
        soloActiveStateChanged(active);
    }

    // The notification above may have detached this subscriber.
    if (state == nullptr)
        return;
    // Others are switched off after this subscriber's own notification. For example, with A soloed
    // and B soloing under exclusive solo, B reports true, then A reports false, and the count ends
    // at 1.
    if (active && state->exclusiveSoloActive)
        state->setExclusiveSoloActive(this);
    if (state != nullptr)
        state->updateSoloCount();
}

SharedSoloState::Subscriber::~Subscriber()
{
    if (state != nullptr)
    {
        // Cleared before the recount so the departing subscriber no longer counts; the destructor
        // sends no notification.
        soloActive = false;
        state->updateSoloCount();
    }
    unsubscribe.reset();
}

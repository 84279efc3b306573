#pragma once

#include "observer/ScopedSubscription.h"

#include <juce_core/juce_core.h>

#include <functional>

/** The observers of one observable object (the server, a client session, a meter source),
    in the order they subscribed. A notification applies a function to each of them in turn.

    Observers may subscribe and unsubscribe from inside a notification: an observer added
    during a notification is first called by the next one; a removal requested during a
    notification takes effect when the outermost notification ends, and the removed
    observer is not called again meanwhile (it may already be destroyed).

    Message thread only: no locks. The handles that `add` returns refer to this list, so an
    owner that dies first releases every observer's handle from a notification before the
    list goes (the observers' handles are then empty and their own destruction calls
    nothing).

    `tlk::SubscriberList` (observer/tlk/SubscriberList.h) is the counted variant: a subscriber
    added twice stays until both handles go, and its handles may outlive the list. */
template <typename T>
class SubscriberList
{
public:
    SubscriberList() = default;
    virtual ~SubscriberList() = default;

    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    /** Registers the observer. A null observer, or one already registered, gets an empty
        handle. An observer whose removal is pending (it released its handle during the
        running notification) is registered again and keeps its place. */
    ScopedSubscription add(T* subscriber)
    {
        if (subscriber == nullptr)
            return {};

        if (items.contains(subscriber))
        {
            if (! pendingRemovals.contains(subscriber))
                return {};
            pendingRemovals.removeFirstMatchingValue(subscriber);
        }
        else
        {
            items.add(subscriber);
        }

        return ScopedSubscription([this, subscriber] { remove(subscriber); });
    }

    /** Applies fn to every observer that was registered when the call began and whose
        removal has not been requested since, in the order of subscription. */
    void call(const std::function<void(T&)>& fn)
    {
        const auto wasIterating = std::exchange(iterating, true);

        // Indices stay valid: additions only append and removals are deferred.
        const auto count = items.size();
        for (int i = 0; i < count; ++i)
        {
            auto* subscriber = items.getUnchecked(i);
            if (! pendingRemovals.contains(subscriber))
                fn(*subscriber);
        }

        iterating = wasIterating;
        if (! wasIterating)
        {
            for (auto* subscriber : pendingRemovals)
                items.removeFirstMatchingValue(subscriber);
            pendingRemovals.clearQuick();
        }
    }

    /** Unregisters the observer; deferred to the end of the outermost running notification.
        An observer that is not registered is ignored. */
    void remove(T* subscriber)
    {
        if (iterating)
        {
            if (items.contains(subscriber))
                pendingRemovals.addIfNotAlreadyThere(subscriber);
        }
        else
        {
            items.removeFirstMatchingValue(subscriber);
        }
    }

    /** Whether no observer is registered, removals pending included. */
    bool isEmpty() const { return items.size() == pendingRemovals.size(); }

    /** Whether the observer is registered and no removal of it is pending. */
    bool contains(T* subscriber) const
    {
        return items.contains(subscriber) && ! pendingRemovals.contains(subscriber);
    }

private:
    bool iterating = false;
    juce::Array<T*> items;
    juce::Array<T*> pendingRemovals;
};

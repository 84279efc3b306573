#pragma once

#include <functional>

/** The handle that every subscribe operation returns. It owns one unsubscribe action:
    destroying the handle, or assigning another handle to it, runs that action once.
    A default-constructed handle is empty and releases nothing. Message thread only. */
class ScopedSubscription
{
public:
    ScopedSubscription() = default;
    explicit ScopedSubscription(std::function<void()> unsubscribeAction);
    ~ScopedSubscription();

    ScopedSubscription(ScopedSubscription&& other) noexcept;

    /** Releases the subscription this handle holds, then takes over the other's. Assigning
        a handle to itself keeps the subscription. */
    ScopedSubscription& operator=(ScopedSubscription&& other) noexcept;

    ScopedSubscription(const ScopedSubscription&) = delete;
    ScopedSubscription& operator=(const ScopedSubscription&) = delete;

    /** Runs the unsubscribe action now, if there is one, and leaves the handle empty. */
    void reset();

    bool isEmpty() const noexcept { return unsubscribe == nullptr; }

private:
    std::function<void()> unsubscribe;
};

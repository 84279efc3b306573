#include "observer/ScopedSubscription.h"

#include <utility>

ScopedSubscription::ScopedSubscription(std::function<void()> unsubscribeAction)
    : unsubscribe(std::move(unsubscribeAction))
{
}

ScopedSubscription::~ScopedSubscription()
{
    reset();
}

ScopedSubscription::ScopedSubscription(ScopedSubscription&& other) noexcept
    : unsubscribe(std::exchange(other.unsubscribe, nullptr))
{
}

ScopedSubscription& ScopedSubscription::operator=(ScopedSubscription&& other) noexcept
{
    if (this != &other)
    {
        reset();
        unsubscribe = std::exchange(other.unsubscribe, nullptr);
    }
    return *this;
}

void ScopedSubscription::reset()
{
    // The action is taken out before it runs, so an action that reaches this handle again
    // (directly or through the observer it releases) finds it empty.
    if (auto action = std::exchange(unsubscribe, nullptr))
        action();
}

#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Delivers the latest value handed in at most once per period, on the message thread: a
    value waits for the next tick, values handed in between two ticks replace each other,
    and a tick with nothing new delivers nothing. The timer runs for the throttle's whole
    life; destroying the throttle drops a value not yet delivered. */
template <typename T>
class Throttle : public juce::Timer
{
public:
    using Callback = std::function<void(const T&)>;

    Throttle(int periodMilliseconds, Callback onValue) : callback(std::move(onValue))
    {
        startTimer(periodMilliseconds);
    }

    ~Throttle() override { stopTimer(); }

    Throttle(const Throttle&) = delete;
    Throttle& operator=(const Throttle&) = delete;

    void set(const T& newValue)
    {
        value = newValue;
        pending = true;
    }

    bool isPending() const noexcept { return pending; }

    void timerCallback() override
    {
        if (!pending || !callback)
            return;

        // Cleared before delivery, so that a callback which hands in a new value keeps it.
        pending = false;
        callback(value);
    }

private:
    T value {};
    bool pending = false;
    Callback callback;
};

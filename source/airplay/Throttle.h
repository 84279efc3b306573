#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Delivers the latest value handed in at most once per period, on the message thread: a
    value waits for the next tick, values handed in between two ticks replace each other,
    and a tick with nothing new delivers nothing. The timer runs only while values come:
    a tick with nothing new stops it (an idle throttle costs nothing), and the next value
    starts it again, to be delivered one period later, so deliveries stay at least a period
    apart. Destroying the throttle drops a value not yet delivered. */
template <typename T>
class Throttle : public juce::Timer
{
public:
    using Callback = std::function<void(const T&)>;

    Throttle(int periodMilliseconds, Callback onValue) : period(periodMilliseconds), callback(std::move(onValue))
    {
    }

    ~Throttle() override { stopTimer(); }

    Throttle(const Throttle&) = delete;
    Throttle& operator=(const Throttle&) = delete;

    void set(const T& newValue)
    {
        value = newValue;
        pending = true;
        if (! isTimerRunning())
            startTimer(period);
    }

    bool isPending() const noexcept { return pending; }

    void timerCallback() override
    {
        if (!pending || !callback)
        {
            stopTimer();
            return;
        }

        // Cleared before delivery, so that a callback which hands in a new value keeps it.
        pending = false;
        callback(value);
    }

private:
    const int period;
    T value {};
    bool pending = false;
    Callback callback;
};

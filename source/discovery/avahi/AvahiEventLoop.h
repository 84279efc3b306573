#pragma once

#include "discovery/Answers.h"

#include <avahi-common/simple-watch.h>

#include <chrono>
#include <mutex>

namespace dnssd
{
/** Avahi's simple event loop, made safe to share between threads: everything that touches
    the loop or the Avahi objects on it holds `getMutex()`, and the wait releases it only for
    the poll call itself, so other threads can start operations while a thread waits. The
    wait uses poll (no descriptor limit) and resumes after an interrupted call. */
class AvahiEventLoop
{
public:
    AvahiEventLoop();
    ~AvahiEventLoop();

    AvahiEventLoop(const AvahiEventLoop&) = delete;
    AvahiEventLoop& operator=(const AvahiEventLoop&) = delete;

    /** False when the loop could not be made (no memory, no pipe). */
    bool isValid() const noexcept { return simplePoll != nullptr; }

    const AvahiPoll* getPoll() const noexcept;
    std::recursive_mutex& getMutex() noexcept { return mutex; }

    /** Waits until a descriptor is ready, an Avahi timer is due, wakeUp is called or the
        time-out passes. Call without holding the mutex. */
    WaitResult wait(std::chrono::milliseconds timeout);

    /** Runs the callback of one ready event (a descriptor or a due timer). */
    void dispatch();

    /** Ends a wait in progress, or the next wait when none is. */
    void wakeUp();

private:
    static int pollUnlocked(struct pollfd* descriptors, unsigned int count, int timeoutMs, void* userData);

    std::recursive_mutex mutex;
    AvahiSimplePoll* simplePoll = nullptr;
    /** Polled, not yet dispatched. */
    bool waitPending = false;
    int lastPollResult = 0;
    int lastPollTimeout = 0;
    /** wakeUp was called since the last poll call began: the next one returns at once. */
    bool wakeRequested = false;
};
} // namespace dnssd

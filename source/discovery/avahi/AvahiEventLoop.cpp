/*
 * Drives Avahi's simple poll loop in two steps, wait then dispatch, under one recursive mutex.
 * pollUnlocked, installed as the loop's poll function, releases that mutex only around the poll
 * system call. It records the poll's result and time-out so wait can tell a time-out from a ready
 * event, and a ready wait must be dispatched before the loop polls again.
 */
#include "discovery/avahi/AvahiEventLoop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace dnssd
{
AvahiEventLoop::AvahiEventLoop()
    : simplePoll(avahi_simple_poll_new())
{
    if (simplePoll != nullptr)
        avahi_simple_poll_set_func(simplePoll, &AvahiEventLoop::pollUnlocked, this);
}

AvahiEventLoop::~AvahiEventLoop()
{
    if (simplePoll != nullptr)
        avahi_simple_poll_free(simplePoll);
}

const AvahiPoll* AvahiEventLoop::getPoll() const noexcept
{
    return simplePoll != nullptr ? avahi_simple_poll_get(simplePoll) : nullptr;
}

int AvahiEventLoop::pollUnlocked(struct pollfd* descriptors, unsigned int count, int timeoutMs, void* userData)
{
    auto& loop = *static_cast<AvahiEventLoop*>(userData);

    // Avahi's prepare drains the wake-up pipe, so a wakeUp that came before it would be lost.
    if (std::exchange(loop.wakeRequested, false))
        timeoutMs = 0;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));

    // wait takes the mutex once, so this single unlock lets other threads start operations while
    // the poll blocks.
    loop.mutex.unlock();

    int result = 0;

    for (;;)
    {
        auto remaining = timeoutMs;

        // After EINTR only the time left is waited: 100 ms asked with 40 ms gone gives 60; zero
        // and negative (endless) time-outs pass on unchanged.
        if (timeoutMs > 0)
            remaining = static_cast<int>(std::max<std::chrono::milliseconds::rep>(
                0, std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));

        result = ::poll(descriptors, count, remaining);

        if (result >= 0 || errno != EINTR)
            break;
    }

    const auto savedErrno = errno;
    loop.mutex.lock();
    loop.lastPollResult = result;
    loop.lastPollTimeout = timeoutMs;
    errno = savedErrno;
    return result;
}

WaitResult AvahiEventLoop::wait(std::chrono::milliseconds timeout)
{
    const std::lock_guard lock(mutex);

    if (simplePoll == nullptr)
        return WaitResult::failed;

    // The last poll is not dispatched yet, and Avahi cannot prepare again until it is, so no new
    // wait starts.
    if (waitPending)
        return WaitResult::ready;

    const auto requested = static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));

    if (avahi_simple_poll_prepare(simplePoll, requested) != 0)
        return WaitResult::failed;

    // A due timer makes the loop skip the poll call (timeout 0).
    lastPollResult = 1;
    lastPollTimeout = 0;

    if (avahi_simple_poll_run(simplePoll) != 0)
        return WaitResult::failed;

    waitPending = true;

    // Nothing ready and the full time waited: no Avahi timer fell due either.
    if (lastPollResult == 0 && lastPollTimeout >= requested)
        return WaitResult::timedOut;

    // Example: asked for 500 ms with a timer due in 200 ms, prepare shortens the poll to 200 ms,
    // which returns 0; since 200 < 500 the timer is due, so the result is ready.
    return WaitResult::ready;
}

void AvahiEventLoop::dispatch()
{
    const std::lock_guard lock(mutex);

    if (simplePoll == nullptr || ! waitPending)
        return;

    waitPending = false;
    avahi_simple_poll_dispatch(simplePoll);
}

void AvahiEventLoop::wakeUp()
{
    const std::lock_guard lock(mutex);

    if (simplePoll == nullptr)
        return;

    wakeRequested = true;
    avahi_simple_poll_wakeup(simplePoll);
}
} // namespace dnssd

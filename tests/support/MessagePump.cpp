/*
 * Lets tests wait for asynchronous work. Each helper works in slices of 5 ms: on the message
 * thread a slice runs the JUCE dispatch loop, and on any other thread it sleeps. pumpUntil and
 * pumpFor stop at a steady-clock deadline, and runPostedMessages posts a marker and pumps until
 * that marker has run.
 */
#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <thread>

namespace tandrel::test
{
namespace
{
void runBriefly(int milliseconds)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    // Only the message thread may run the dispatch loop; elsewhere, including before a
    // MessageManager exists, sleeping lets other threads make progress.
    if (manager != nullptr && manager->isThisTheMessageThread())
        manager->runDispatchLoopUntil(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
} // namespace

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        // Past the deadline the condition is checked once more, so a condition that turned true
        // during the last slice still counts as met.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        runBriefly(5);
    }
    return true;
}

bool runPostedMessages(std::chrono::milliseconds timeout)
{
    // Posted messages are delivered in order: once this marker has run, so has the rest.
    auto delivered = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    // The flag is held by a shared pointer so the posted callback can still write it safely if it
    // runs after pumpUntil has given up.
    return pumpUntil([&delivered] { return *delivered; }, timeout);
}

void pumpFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline)
        runBriefly(5);
}
} // namespace tandrel::test

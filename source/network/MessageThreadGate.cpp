#include "network/MessageThreadGate.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace
{
std::mutex gateMutex;
bool gateOpen = false; // guarded by gateMutex

/** Deleted by the framework's shutdown before its message manager: closes the gate, and
    waits for a post that is under way to be handed over first. */
class GateCloser final : private juce::DeletedAtShutdown
{
public:
    ~GateCloser() override
    {
        const std::lock_guard lock(gateMutex);
        gateOpen = false;
    }
};
} // namespace

bool MessageThreadGate::post(std::function<void()> work)
{
    const std::lock_guard lock(gateMutex);
    if (!gateOpen)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return false;
        new GateCloser(); // owned by the framework's shutdown list
        gateOpen = true;
    }
    return juce::MessageManager::callAsync(std::move(work));
}

#include "network/MessageThreadGate.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace
{
enum class Gate
{
    neverOpened,
    open,
    closed
};

std::mutex gateMutex;
Gate gate = Gate::neverOpened; // guarded by gateMutex
juce::Thread::ThreadID messageThread = nullptr; // the thread that opened the gate; guarded by gateMutex

/** Deleted by the framework's shutdown before its message manager: closes the gate, and
    waits for a post that is under way to be handed over first. Made on the message thread
    only: the framework's list of such objects may not be added to from elsewhere. */
class GateCloser final : private juce::DeletedAtShutdown
{
public:
    ~GateCloser() override
    {
        const std::lock_guard lock(gateMutex);
        gate = Gate::closed;
    }
};

/** On the message thread, with gateMutex held. */
void openGate()
{
    new GateCloser(); // owned by the framework's shutdown list
    gate = Gate::open;
    messageThread = juce::Thread::getCurrentThreadId();
}
} // namespace

bool MessageThreadGate::post(std::function<void()> work)
{
    const std::lock_guard lock(gateMutex);
    if (gate == Gate::closed)
    {
        // Shutting down, or shut down: only the message thread itself may open the gate
        // again, once a restarted framework has a message manager. Other threads must not
        // even look at the one that is going.
        if (juce::Thread::getCurrentThreadId() != messageThread
            || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return false;
        openGate();
    }
    else if (gate == Gate::neverOpened)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return false;
        if (!juce::MessageManager::existsAndIsCurrentThread())
        {
            // Nothing has opened the gate yet: the work opens it when it arrives.
            return juce::MessageManager::callAsync([work = std::move(work)] {
                {
                    const std::lock_guard arrived(gateMutex);
                    if (gate == Gate::neverOpened)
                        openGate();
                }
                work();
            });
        }
        openGate();
    }
    return juce::MessageManager::callAsync(std::move(work));
}

void MessageThreadGate::openOnMessageThread()
{
    const std::lock_guard lock(gateMutex);
    if (gate != Gate::open && juce::MessageManager::existsAndIsCurrentThread())
        openGate();
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** Components taken out of view and disabled now, and deleted from a call posted to the
    message thread, so that none is deleted while one of its own click handlers or timer
    callbacks is still running. The posted call re-checks this holder through a weak
    reference; whatever is still pending when the holder is destroyed is deleted with it.
    Message thread only. */
class DeferredDeletion
{
public:
    DeferredDeletion() = default;
    ~DeferredDeletion();

    DeferredDeletion(const DeferredDeletion&) = delete;
    DeferredDeletion& operator=(const DeferredDeletion&) = delete;

    /** Removes the component from its parent and disables it at once (so that none of its
        handlers runs again), and deletes it later. */
    void retire(std::unique_ptr<juce::Component> component);

    std::size_t pendingCount() const noexcept { return pending.size(); }

private:
    void deletePending();

    std::vector<std::unique_ptr<juce::Component>> pending;

    JUCE_DECLARE_WEAK_REFERENCEABLE(DeferredDeletion)
};

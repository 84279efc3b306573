#include "gui/components/DeferredDeletion.h"

DeferredDeletion::~DeferredDeletion()
{
    deletePending();
}

void DeferredDeletion::retire(std::unique_ptr<juce::Component> component)
{
    if (component == nullptr)
        return;

    if (auto* parent = component->getParentComponent())
        parent->removeChildComponent(component.get());

    pending.push_back(std::move(component));

    juce::MessageManager::callAsync([holder = juce::WeakReference<DeferredDeletion>(this)] {
        if (auto* self = holder.get())
            self->deletePending();
    });
}

void DeferredDeletion::deletePending()
{
    // A component's destructor may retire further components; those wait for their own call.
    auto batch = std::move(pending);
    pending.clear();
    batch.clear();
}

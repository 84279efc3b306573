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
    // Clicks, key presses and accessibility actions already posted to it (a double click, a
    // second press of "Send") arrive before the deletion; disabled, it ignores them.
    component->setEnabled(false);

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

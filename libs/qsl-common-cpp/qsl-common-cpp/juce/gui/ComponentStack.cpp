/*
 * Keeps owned pages in a vector whose back is the visible page. Push hides the old back before
 * adding the new one, and pop removes the back and reveals the new one. Because resized keeps
 * every page at the stack's full bounds, a revealed page needs no relayout.
 */
#include "qsl-common-cpp/juce/gui/ComponentStack.h"

namespace qsl
{
ComponentStack::~ComponentStack()
{
    while (! stack.empty())
    {
        // Each page is detached as a child before its unique_ptr deletes it.
        removeChildComponent(stack.back().get());
        stack.pop_back();
    }
}

void ComponentStack::push(std::unique_ptr<juce::Component> component)
{
    if (component == nullptr)
        return;

    if (auto* top = getTop())
        top->setVisible(false);

    stack.push_back(std::move(component));
    auto& added = *stack.back();
    added.setBounds(getLocalBounds());
    addAndMakeVisible(added);
}

void ComponentStack::pop()
{
    if (stack.empty())
        return;

    removeChildComponent(stack.back().get());
    stack.pop_back();
    if (auto* top = getTop())
        top->setVisible(true);
}

void ComponentStack::popIfNotRoot()
{
    if (stack.size() >= 2)
        pop();
}

void ComponentStack::popToRoot()
{
    if (stack.empty())
        return;

    // Starting at the second element leaves the root owned; each page above it is detached and
    // deleted before resize drops the emptied slots.
    for (auto it = stack.begin() + 1; it != stack.end(); ++it)
    {
        removeChildComponent(it->get());
        it->reset();
    }
    stack.resize(1);
    stack.front()->setVisible(true);
}

juce::Component* ComponentStack::getTop() const noexcept
{
    return stack.empty() ? nullptr : stack.back().get();
}

void ComponentStack::resized()
{
    for (auto& component : stack)
        component->setBounds(getLocalBounds());
}
} // namespace qsl

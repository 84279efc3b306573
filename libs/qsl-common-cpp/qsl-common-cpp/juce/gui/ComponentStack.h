#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace qsl
{
/** Shows one of a stack of owned pages at a time: push a page over the current one, pop
    back to the one beneath. The first page pushed is the root. Every page, shown or not,
    fills the stack. Message thread only. */
class ComponentStack : public juce::Component
{
public:
    ComponentStack() = default;
    /** Deletes the pages from the top down. */
    ~ComponentStack() override;

    /** Hides the current top and shows the component over it. Nothing for null. */
    void push(std::unique_ptr<juce::Component> component);
    /** Deletes the top (the root too) and shows the page beneath, if any. */
    void pop();
    /** As pop, but never the root. */
    void popIfNotRoot();
    /** Deletes every page above the root, the lowest first, and shows the root. */
    void popToRoot();
    /** The page shown, or null when the stack is empty. */
    juce::Component* getTop() const noexcept;

    void resized() override;

private:
    std::vector<std::unique_ptr<juce::Component>> stack;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ComponentStack)
};
} // namespace qsl

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tandrel::test
{
/** The direct child of that component name and type, or null: views name their controls
    ("btnSolo", "btnPlayPause"), and tests reach them by those names. */
template <typename T = juce::Component>
T* findChildNamed(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            if (auto* typed = dynamic_cast<T*>(child))
                return typed;
    return nullptr;
}

/** The first direct child of that type, or null. */
template <typename T>
T* findChildOfType(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<T*>(child))
            return typed;
    return nullptr;
}
} // namespace tandrel::test

#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

/** The "a=" attributes of a session description: names with their values in the order of
    their first appearance, names compared without regard to case. Setting and looking up
    a name costs the same however many names and lines there are: an index by the
    lower-case name finds its position. */
class SdpAttributes
{
public:
    /** Sets the value of a name; a name already there in any letter case keeps the case
        of its first appearance and takes the new value, a new name is appended. */
    void set(const juce::String& name, const juce::String& value);

    bool containsKey(juce::StringRef name) const;

    /** The value of the name, or an empty text when there is none. */
    const juce::String& operator[](juce::StringRef name) const;

    int size() const noexcept { return names.size(); }
    const juce::StringArray& getAllKeys() const noexcept { return names; }
    const juce::StringArray& getAllValues() const noexcept { return values; }

private:
    int indexOf(juce::StringRef name) const;

    juce::StringArray names;
    juce::StringArray values;
    std::unordered_map<juce::String, int> positions; // lower-case name to index
};

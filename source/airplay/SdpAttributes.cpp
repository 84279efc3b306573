/*
 * Names and values sit in two parallel arrays; positions maps each lower-cased name to their
 * shared index, so set, containsKey and operator[] each resolve a name with one hash lookup.
 */
#include "airplay/SdpAttributes.h"

void SdpAttributes::set(const juce::String& name, const juce::String& value)
{
    // try_emplace stores the next index only for a new lower-cased name, so "Rtpmap" after
    // "rtpmap" overwrites the value at index 0.
    const auto [position, added] = positions.try_emplace(name.toLowerCase(), names.size());
    if (added)
    {
        names.add(name);
        values.add(value);
    }
    else
    {
        values.set(position->second, value);
    }
}

bool SdpAttributes::containsKey(juce::StringRef name) const
{
    return indexOf(name) >= 0;
}

const juce::String& SdpAttributes::operator[](juce::StringRef name) const
{
    static const juce::String none;
    const auto index = indexOf(name);
    return index >= 0 ? values.getReference(index) : none;
}

int SdpAttributes::indexOf(juce::StringRef name) const
{
    const auto found = positions.find(juce::String(name).toLowerCase());
    return found == positions.end() ? -1 : found->second;
}

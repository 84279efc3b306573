#pragma once

#include <juce_core/juce_core.h>

namespace tandrel::test
{
/** A new empty folder in the system's temporary folder, deleted with everything in it
    when this goes out of scope. */
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();

    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const juce::File& get() const noexcept { return folder; }
    juce::File child(const juce::String& relativePath) const { return folder.getChildFile(relativePath); }

private:
    juce::File folder;
};
} // namespace tandrel::test

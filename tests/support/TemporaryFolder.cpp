/*
 * Creates a uniquely named folder under the system temporary folder with mkdtemp, and removes it
 * with everything in it when the object is destroyed.
 */
#include "support/TemporaryFolder.h"

#include <cstdlib>

namespace tandrel::test
{
TemporaryFolder::TemporaryFolder()
{
    auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile("tandrel-test-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // mkdtemp rewrites the trailing XXXXXX inside the string's own buffer, so afterwards pattern
    // holds the path it created.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    folder = juce::File(juce::String::fromUTF8(pattern.c_str()));
}

TemporaryFolder::~TemporaryFolder()
{
    // deleteRecursively does not follow links out of the folder.
    folder.deleteRecursively(false);
}
} // namespace tandrel::test

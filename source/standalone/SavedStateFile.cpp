/*
 * Builds the saved-state path: the user's application-data folder, then the build's company name,
 * then its product name, then the file name.
 */
#include "standalone/SavedStateFile.h"

#include "qsl-common-cpp/BuildInfo.h"

juce::File getMakerDataFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile(qsl::build_info::companyName);
}

juce::File getApplicationDataFolder()
{
    return getMakerDataFolder().getChildFile(qsl::build_info::productName);
}

const juce::File& getSavedStateFile()
{
    // A function-local static, initialised once on first call; every later call returns the same
    // object.
    static const juce::File file = getApplicationDataFolder().getChildFile("standalone_saved_state");
    return file;
}

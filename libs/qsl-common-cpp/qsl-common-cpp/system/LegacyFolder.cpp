#include "qsl-common-cpp/system/LegacyFolder.h"

#include "qsl-common-cpp/logging/Log.h"

namespace qsl
{
void removeLegacyFolder(const juce::File& folder)
{
    if (!folder.isDirectory())
        return;

    // deleteRecursively does not follow symbolic links into their targets.
    if (folder.deleteRecursively(false))
        LOG_INFO("Removed \"{}\" as part of maintenance", folder.getFullPathName());
    else
        LOG_INFO("Failed to delete \"{}\" as part of maintenance", folder.getFullPathName());
}
} // namespace qsl

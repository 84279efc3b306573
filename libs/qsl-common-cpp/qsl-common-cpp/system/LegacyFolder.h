#pragma once

#include <juce_core/juce_core.h>

namespace qsl
{
/** Start-up maintenance: deletes a folder that an earlier version left behind, with
    everything in it and without following symbolic links, and logs the outcome with the
    folder's full path. Nothing happens, and nothing is logged, when it does not exist. */
void removeLegacyFolder(const juce::File& folder);
} // namespace qsl

#pragma once

#include <juce_core/juce_core.h>

/** Where the standalone application keeps what the user set up between runs. */

/** The user's application-data folder (on Linux "~/.config", on macOS the user's Library
    folder), then the maker's name. */
juce::File getMakerDataFolder();

/** The maker's folder, then the product name. */
juce::File getApplicationDataFolder();

/** The saved-state file "standalone_saved_state" in the application folder; computed once
    per process. */
const juce::File& getSavedStateFile();

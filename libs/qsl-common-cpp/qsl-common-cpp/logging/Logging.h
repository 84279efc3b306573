#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace qsl
{
/** The log folder: the user's log folder, then the maker's name, then the product name.
    On Linux the user's log folder is $XDG_STATE_HOME (default ~/.local/state). Computed
    once and shared by the set-up and the archive writer. */
const juce::File& getLogfilesFolder();

/** The log file's name: the product name with every space turned into an underscore,
    plus ".log". */
juce::String getLogFileName(const juce::String& productName);

/** The six-line project and build information text. */
std::string getBasicBuildInformation();

/** Logs the build information block at info level. */
void logBasicBuildInformation();

/** Writes a ZIP archive of every visible file below the folder (the log folder unless
    told otherwise) to the stream, each stored under its file name alone. Symbolic links
    are neither followed nor archived. Returns true when the archive was written. */
bool writeLogsZip(juce::OutputStream& stream);
bool writeLogsZip(juce::OutputStream& stream, const juce::File& folder);

/** Writes the archive of the log folder to a fresh file, named after the product with
    "_logs.zip" appended, inside a new private folder (readable by the current user only)
    in the system's temporary folder, and returns it. Returns a default File when the file
    could not be created or written (the reason is logged). */
juce::File createLogsZipFile();
juce::File createLogsZipFile(const juce::File& folder, const juce::File& temporaryRoot);
} // namespace qsl

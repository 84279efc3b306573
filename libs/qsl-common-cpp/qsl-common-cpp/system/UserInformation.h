#pragma once

#include <juce_core/juce_core.h>

namespace qsl
{
/** The user's locale as the framework's system information reports it, for log files and
    diagnostics. */
struct UserInformation
{
    /** Reads the values from the system, in the order of the fields. */
    UserInformation();

    juce::String region;
    juce::String language;
    juce::String displayLanguage;

    /** The fixed-width block: a heading and one labelled line per field, every line ended
        by "\r\n". */
    juce::String toText() const;
};
} // namespace qsl

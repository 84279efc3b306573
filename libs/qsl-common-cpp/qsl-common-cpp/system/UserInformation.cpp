/*
 * Reads the user's region, language and display language from the framework's system statistics
 * once, at construction, and formats them as a text block for logs.
 */
#include "qsl-common-cpp/system/UserInformation.h"

namespace qsl
{
UserInformation::UserInformation()
    : region(juce::SystemStats::getUserRegion()),
      language(juce::SystemStats::getUserLanguage()),
      displayLanguage(juce::SystemStats::getDisplayLanguage())
{
}

juce::String UserInformation::toText() const
{
    juce::String text;
    // Labels are padded to one width so the values line up.
    text << "User information: \r\n"
         << "  Region:           " << region << "\r\n"
         << "  Language:         " << language << "\r\n"
         << "  Display language: " << displayLanguage << "\r\n";
    return text;
}
} // namespace qsl

#pragma once

#include <fmt/format.h>
#include <juce_core/juce_core.h>

#include <ostream>
#include <string_view>

// juce::String arguments of log calls are written as their UTF-8 text.
template <>
struct fmt::formatter<juce::String> : fmt::formatter<std::string_view>
{
    template <typename FormatContext>
    auto format(const juce::String& text, FormatContext& context) const
    {
        const auto utf8 = text.toRawUTF8();
        return fmt::formatter<std::string_view>::format(std::string_view(utf8, std::strlen(utf8)), context);
    }
};

namespace qsl
{
/** Writes the string's UTF-8 text to a standard stream. */
std::ostream& operator<<(std::ostream& stream, const juce::String& text);
} // namespace qsl

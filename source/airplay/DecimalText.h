#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

/** A peer's number written as plain decimal digits: nothing when the text is empty, holds
    anything but the digits 0-9, or exceeds `max`. Checked before every digit, so the value
    never wraps however long the text. */
inline std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t max)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

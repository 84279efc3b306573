#pragma once

#include "qsl-common-cpp/text/Utf8.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

/** Bytes a peer sent as UTF-8 text, sanitised (qsl::sanitizeUtf8) so that whatever it sent
    shows as valid text and never trips the framework's string checks. */
inline juce::String peerText(std::string_view bytes)
{
    const auto text = qsl::sanitizeUtf8(bytes);
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

/** Bytes a peer sent as ISO 8859-1 text: one character per byte (0x80 to 0xFF are U+0080
    to U+00FF), up to the first zero byte. One pass over the bytes, whatever they are. */
inline juce::String latin1PeerText(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return {};
    if (const auto* zero = std::memchr(bytes, 0, size))
        size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes);

    std::string utf8;
    utf8.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i)
    {
        const auto byte = bytes[i];
        if (byte < 0x80)
        {
            utf8 += static_cast<char>(byte);
        }
        else
        {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

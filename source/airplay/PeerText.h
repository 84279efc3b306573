#pragma once

#include "qsl-common-cpp/text/Utf8.h"

#include <juce_core/juce_core.h>

#include <string_view>

/** Bytes a peer sent as UTF-8 text, sanitised (qsl::sanitizeUtf8) so that whatever it sent
    shows as valid text and never trips the framework's string checks. */
inline juce::String peerText(std::string_view bytes)
{
    const auto text = qsl::sanitizeUtf8(bytes);
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

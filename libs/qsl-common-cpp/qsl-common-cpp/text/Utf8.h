#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qsl
{
/** Length of the valid multi-byte UTF-8 sequence that starts at text[i] (2 to 4), or 0
    when none starts there (a 7-bit byte, a stray continuation byte, an overlong form, a
    surrogate, a code point above U+10FFFF or a sequence cut off by the end). */
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

/** Drops the incomplete multi-byte sequence that a cut at a size bound left at the end of
    `text`, if any, so that a cut text ends on a whole character instead of a replacement
    character. */
void dropSplitCharacter(std::string& text);

/** Makes bytes from a peer safe to show as text: every byte that does not belong to a
    valid UTF-8 sequence becomes U+FFFD, and zero bytes are dropped (they would end the
    text early wherever it is handled as a C string). Valid text comes back unchanged. */
std::string sanitizeUtf8(std::string_view bytes);
} // namespace qsl

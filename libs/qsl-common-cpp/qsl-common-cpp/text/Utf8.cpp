/*
 * Validates and repairs UTF-8 bytes. utf8SequenceLength decodes one multi-byte sequence and
 * rejects malformed ones. dropSplitCharacter uses it to trim a sequence cut off at the end.
 * sanitizeUtf8 uses it to copy valid sequences, drop zero bytes and replace every other stray byte
 * with U+FFFD.
 */
#include "qsl-common-cpp/text/Utf8.h"

#include <cstdint>

namespace qsl
{
std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const auto lead = byte(i);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;

    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, so they are rejected here;
    // 0xF4 is the highest lead that can reach U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        codePoint = lead & 0x1Fu;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        codePoint = lead & 0x0Fu;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        codePoint = lead & 0x07u;
    }
    else
    {
        return 0;
    }

    if (i + length > text.size())
        return 0;

    for (std::size_t k = 1; k < length; ++k)
    {
        if ((byte(i + k) & 0xC0u) != 0x80u)
            return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
    }

    // Example: E0 80 80 decodes to 0, which is below 0x800, so it is overlong.
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF)
        return 0;

    return length;
}

void dropSplitCharacter(std::string& text)
{
    // Skips continuation bytes back to the last lead byte within three. If that lead starts no
    // valid sequence, the lead and the bytes after it are cut.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back)
    {
        const auto i = text.size() - back;
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        if (c >= 0xC0 && utf8SequenceLength(text, i) == 0)
            text.resize(i);
        return;
    }
}

std::string sanitizeUtf8(std::string_view bytes)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";

    std::string out;
    out.reserve(bytes.size());

    for (std::size_t i = 0; i < bytes.size();)
    {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0)
        {
            ++i;
        }
        else if (c < 0x80)
        {
            out += static_cast<char>(c);
            ++i;
        }
        else if (const auto length = utf8SequenceLength(bytes, i); length > 0)
        {
            out.append(bytes.substr(i, length));
            i += length;
        }
        else
        {
            // One byte is replaced at a time, so each byte of a broken sequence becomes its own
            // U+FFFD.
            out.append(replacement);
            ++i;
        }
    }
    return out;
}
} // namespace qsl

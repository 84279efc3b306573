/*
 * Escapes log text byte by byte. Printable ASCII and whole UTF-8 sequences (as utf8SequenceLength
 * measures them) are copied, and every other byte is hex-escaped.
 */
#include "qsl-common-cpp/logging/LogText.h"

#include "qsl-common-cpp/text/Utf8.h"

#include <fmt/format.h>

namespace qsl
{
std::string escapeForLog(std::string_view text, std::size_t maxBytes)
{
    const bool cut = text.size() > maxBytes;
    // The cut happens before escaping, so maxBytes bounds input bytes, not output bytes; escapes
    // can make the output longer.
    if (cut)
        text = text.substr(0, maxBytes);

    std::string out;
    out.reserve(text.size() + 8);

    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\')
        {
            out += "\\\\";
            ++i;
        }
        else if (c < 0x20 || c == 0x7F)
        {
            // For example, a line feed (0x0A) becomes \x0A, and DEL becomes \x7F.
            out += fmt::format("\\x{:02X}", c);
            ++i;
        }
        else if (c < 0x80)
        {
            out += static_cast<char>(c);
            ++i;
        }
        else if (const auto length = utf8SequenceLength(text, i); length > 0)
        {
            out.append(text.substr(i, length));
            i += length;
        }
        else
        {
            out += fmt::format("\\x{:02X}", c);
            ++i;
        }
    }

    if (cut)
        out += "...";
    return out;
}
} // namespace qsl

#include "qsl-common-cpp/logging/LogText.h"

#include <fmt/format.h>

namespace qsl
{
namespace
{
// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one.
std::size_t validSequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const auto lead = byte(i);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;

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

    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF)
        return 0;

    return length;
}
} // namespace

std::string escapeForLog(std::string_view text, std::size_t maxBytes)
{
    const bool cut = text.size() > maxBytes;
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
            out += fmt::format("\\x{:02X}", c);
            ++i;
        }
        else if (c < 0x80)
        {
            out += static_cast<char>(c);
            ++i;
        }
        else if (const auto length = validSequenceLength(text, i); length > 0)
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

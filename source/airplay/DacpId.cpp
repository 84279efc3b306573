/*
 * Reads sender identifiers from lenient hexadecimal text and writes them back as lower-case hex;
 * the stream operator uses the same text as log lines.
 */
#include "airplay/DacpId.h"

DacpId DacpId::fromHex(std::string_view text) noexcept
{
    std::uint64_t value = 0;
    for (const auto c : text)
    {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            continue;
        // Non-digits were skipped above, so "1A-2b" gives 0x1a2b; a seventeenth digit shifts the
        // first one out.
        value = (value << 4) | (std::uint64_t) digit;
    }
    return DacpId(value);
}

std::string DacpId::toString() const
{
    return fmt::format("{:x}", value);
}

std::ostream& operator<<(std::ostream& stream, const DacpId& id)
{
    return stream << id.toString();
}

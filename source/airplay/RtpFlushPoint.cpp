/*
 * Reads an RTP-Info header value into a flush point. It splits the text at ";", splits each field
 * at its first "=", trims spaces and tabs, and matches names without regard to ASCII case. Each
 * value goes through parseDecimal with its type's maximum, so bad text leaves the field unknown.
 */
#include "airplay/RtpFlushPoint.h"

#include "airplay/DecimalText.h"

namespace
{
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    // The length counts from the first to the last non-blank character inclusive, so " seq " gives
    // "seq".
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        // Lowers ASCII letters only; other bytes must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

template <typename Value>
std::optional<Value> decimal(std::string_view text, Value max)
{
    const auto value = parseDecimal(text, max);
    return value ? std::optional<Value>(static_cast<Value>(*value)) : std::nullopt;
}
} // namespace

RtpFlushPoint RtpFlushPoint::fromRtpInfo(std::string_view rtpInfo)
{
    RtpFlushPoint point;
    while (!rtpInfo.empty())
    {
        const auto end = rtpInfo.find(';');
        const auto field = rtpInfo.substr(0, end);
        // A last field without ";" takes the rest. A later duplicate overwrites an earlier one,
        // even with unknown: "seq=1;seq=x" leaves seq unset.
        rtpInfo.remove_prefix(end == std::string_view::npos ? rtpInfo.size() : end + 1);

        const auto equals = field.find('=');
        if (equals == std::string_view::npos)
            continue;
        const auto name = trimmed(field.substr(0, equals));
        const auto value = trimmed(field.substr(equals + 1));
        if (equalsIgnoringCase(name, "seq"))
            point.seq = decimal<std::uint16_t>(value, 0xFFFF);
        else if (equalsIgnoringCase(name, "rtptime"))
            point.rtpTime = decimal<std::uint32_t>(value, 0xFFFFFFFF);
    }
    return point;
}

#include "airplay/RtpFlushPoint.h"

#include <limits>

namespace
{
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

/** Decimal digits only, within the range of `Value`; anything else is no value. */
template <typename Value>
std::optional<Value> decimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<Value>::max())
            return std::nullopt;
    }
    return static_cast<Value>(value);
}
} // namespace

RtpFlushPoint RtpFlushPoint::fromRtpInfo(std::string_view rtpInfo)
{
    RtpFlushPoint point;
    while (!rtpInfo.empty())
    {
        const auto end = rtpInfo.find(';');
        const auto field = rtpInfo.substr(0, end);
        rtpInfo.remove_prefix(end == std::string_view::npos ? rtpInfo.size() : end + 1);

        const auto equals = field.find('=');
        if (equals == std::string_view::npos)
            continue;
        const auto name = trimmed(field.substr(0, equals));
        const auto value = trimmed(field.substr(equals + 1));
        if (equalsIgnoringCase(name, "seq"))
            point.seq = decimal<std::uint16_t>(value);
        else if (equalsIgnoringCase(name, "rtptime"))
            point.rtpTime = decimal<std::uint32_t>(value);
    }
    return point;
}

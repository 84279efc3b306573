/*
 * Composes DNS-SD full names and compares DNS names without regard to ASCII case.
 * constructFullName escapes the instance name byte by byte, appends type and domain so that each
 * ends in exactly one dot, and then checks the total against maxDomainName.
 */
#include "discovery/FullName.h"

#include "discovery/Error.h"

#include <algorithm>
#include <utility>

namespace dnssd
{
namespace
{
void appendWithDot(std::string& out, const std::string& label)
{
    out += label;

    // Adds a dot only when one is missing, so "_tcp" and "_tcp." both end as "_tcp."; an empty
    // label adds nothing, unless out is still empty, which makes it ".".
    if (out.empty() || out.back() != '.')
        out += '.';
}
} // namespace

int constructFullName(const std::string& name, const std::string& type, const std::string& domain,
                      std::string& fullName)
{
    std::string result;

    if (! name.empty())
    {
        for (const char character : name)
        {
            const auto c = static_cast<unsigned char>(character);

            // Control bytes and the blank become three decimal digits: a space (32) gives "\032".
            if (c <= ' ')
            {
                result += '\\';
                result += static_cast<char>('0' + c / 100);
                result += static_cast<char>('0' + (c / 10) % 10);
                result += static_cast<char>('0' + c % 10);
            }
            else
            {
                if (c == '.' || c == '\\')
                    result += '\\';

                result += character;
            }
        }

        result += '.';
    }

    appendWithDot(result, type);
    appendWithDot(result, domain);

    // The +1 counts the terminator that the limit includes, so the longest result accepted is 1008
    // bytes.
    if (result.size() + 1 > maxDomainName)
        return kBadParam;

    fullName = std::move(result);
    return kNoError;
}

bool sameDnsName(const std::string& a, const std::string& b) noexcept
{
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    // The four-iterator form of std::equal returns false when the lengths differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](unsigned char x, unsigned char y) { return lower(x) == lower(y); });
}

bool sameDnsName(const std::optional<std::string>& a, const std::optional<std::string>& b) noexcept
{
    return a.has_value() == b.has_value() && (! a.has_value() || sameDnsName(*a, *b));
}
} // namespace dnssd

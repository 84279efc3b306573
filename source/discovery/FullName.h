#pragma once

#include <optional>
#include <string>

namespace dnssd
{
/** Longest full domain name, terminator included. */
constexpr std::size_t maxDomainName = 1009;

/** Composes an instance's full domain name the way DNS-SD does: the instance name with dots
    and backslashes escaped by a backslash and bytes up to the blank as "\DDD", then the type
    and the domain, each ending in a dot ("My\032Box._dacp._tcp.local."). Returns 0, or
    kBadParam when the result would not fit in maxDomainName bytes. */
int constructFullName(const std::string& name, const std::string& type, const std::string& domain,
                      std::string& fullName);

/** Whether two names are the same to DNS, which ignores the case of ASCII letters. */
bool sameDnsName(const std::string& a, const std::string& b) noexcept;

/** Both absent (the service's default), or both present and the same to DNS. */
bool sameDnsName(const std::optional<std::string>& a, const std::optional<std::string>& b) noexcept;
} // namespace dnssd

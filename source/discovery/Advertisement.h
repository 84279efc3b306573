#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace dnssd
{
/** A service instance as it was asked to be advertised, kept by an advertiser to register it
    later or again. A name or domain not given stays unset (the service's default). */
struct Advertisement
{
    std::string type;
    std::optional<std::string> name;
    std::optional<std::string> domain;
    uint16_t port = 0;
    std::map<std::string, std::string> txtRecord;

    /** From the arguments of IAdvertiser::advertise. */
    static Advertisement of(const std::string& type, const char* name, const char* domain, uint16_t port,
                            const std::map<std::string, std::string>& txtRecord)
    {
        return { type, textOrUnset(name), textOrUnset(domain), port, txtRecord };
    }

    /** As IAdvertiser::advertise takes them back. */
    const char* nameOrNull() const noexcept { return name ? name->c_str() : nullptr; }
    const char* domainOrNull() const noexcept { return domain ? domain->c_str() : nullptr; }

private:
    static std::optional<std::string> textOrUnset(const char* text)
    {
        return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
    }
};
} // namespace dnssd

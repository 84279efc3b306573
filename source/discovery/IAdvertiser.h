#pragma once

#include "discovery/Error.h"

#include <cstdint>
#include <map>
#include <string>

namespace dnssd
{
/** Keeps one service instance advertised. */
class IAdvertiser
{
public:
    virtual ~IAdvertiser() = default;

    /** Registers the instance (replacing an earlier registration). A null `domain` means the
        default domains; `port` is in host byte order. */
    virtual Error advertise(const std::string& type, const char* name, const char* domain, uint16_t port,
                            const std::map<std::string, std::string>& txtRecord) = 0;

    /** Replaces the TXT record of the current registration. */
    virtual Error updateTxtRecord(const std::map<std::string, std::string>& txtRecord) = 0;

    /** Withdraws the advertisement; harmless when there is none. */
    virtual void stop() = 0;

    /** Keeps the advertisement alive when the DNS-SD service restarts; called now and then
        on the advertising thread. */
    virtual void renew() {}
    /** Called, from within advertise, when the DNS-SD service refuses the registration. */
    virtual void onAdvertiserErrorAsync(const Error& error) = 0;
};
} // namespace dnssd

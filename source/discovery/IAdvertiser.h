#pragma once

#include "discovery/Error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace dnssd
{
/** Keeps one service instance advertised. */
class IAdvertiser
{
public:
    /** What became of an advertisement made in the background. */
    struct Outcome
    {
        /** The instance name asked for. */
        std::string name;
        /** The name the service gave: the one asked for, or another after a conflict;
            empty with an error. */
        std::string nameGiven;
        Error error;
    };

    using OutcomeCallback = std::function<void(const Outcome&)>;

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

    /** Where an advertiser that registers in the background (its advertise returns before
        the service has answered) reports each registration it made: the one asked for, and
        the ones it made again later. It is called on the advertiser's own thread; set it
        before the first advertise. An advertiser that answers within advertise ignores it. */
    virtual void setOutcomeCallback(OutcomeCallback) {}
};
} // namespace dnssd

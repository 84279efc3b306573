#pragma once

#include "discovery/IAdvertiser.h"

#include <cstdint>
#include <map>
#include <string>

namespace tandrel::test
{
/** Advertises nothing, so that a server made by a test or a benchmark never reaches the
    machine's DNS-SD service: for code that is about what senders send, not about being
    found. */
class SilentAdvertiser : public dnssd::IAdvertiser
{
public:
    dnssd::Error advertise(const std::string&, const char*, const char*, uint16_t,
                           const std::map<std::string, std::string>&) override
    {
        return {};
    }
    dnssd::Error updateTxtRecord(const std::map<std::string, std::string>&) override { return {}; }
    void stop() override {}
    void onAdvertiserErrorAsync(const dnssd::Error&) override {}
};
} // namespace tandrel::test

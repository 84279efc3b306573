#pragma once

#include "discovery/Backend.h"

namespace dnssd
{
/** The DNS-SD service of a Linux system: avahi-daemon, reached over D-Bus through the Avahi
    client library. */
class AvahiBackend final : public Backend
{
public:
    int getDaemonVersion(uint32_t& version) override;
    int createConnection(ConnectionStateCallback onStateChanged, ScopedServiceRef<Connection>& connection) override;
    int registerService(const std::string& type, const char* name, const char* domain, uint16_t port,
                        const TxtRecordBytes& txtRecord, RegisterCallback callback,
                        ScopedServiceRef<Registration>& registration) override;

    /** The DNS-SD error code that stands for an Avahi error code. */
    static int toDnsSdError(int avahiError) noexcept;
};
} // namespace dnssd

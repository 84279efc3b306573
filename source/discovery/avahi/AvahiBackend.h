#pragma once

#include "discovery/Backend.h"

#include <chrono>

namespace dnssd
{
/** The DNS-SD service of a Linux system: avahi-daemon, reached over D-Bus through the Avahi
    client library. The client library waits 25 s for every answer of the daemon, so before
    it is used the daemon is asked for its version with `daemonTimeout`: a daemon that does
    not answer within it counts as not answering at all (kTimeout), and no call waits on it
    longer than that. */
class AvahiBackend final : public Backend
{
public:
    static constexpr std::chrono::milliseconds defaultDaemonTimeout { 1000 };

    explicit AvahiBackend(std::chrono::milliseconds daemonTimeout = defaultDaemonTimeout);

    int getDaemonVersion(uint32_t& version) override;
    int createConnection(ConnectionStateCallback onStateChanged, ScopedServiceRef<Connection>& connection) override;
    int registerService(const std::string& type, const char* name, const char* domain, uint16_t port,
                        const TxtRecordBytes& txtRecord, RegisterCallback callback,
                        ScopedServiceRef<Registration>& registration) override;

    /** The DNS-SD error code that stands for an Avahi error code. */
    static int toDnsSdError(int avahiError) noexcept;

private:
    const std::chrono::milliseconds daemonTimeout;
};
} // namespace dnssd

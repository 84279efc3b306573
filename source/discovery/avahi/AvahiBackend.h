#pragma once

#include "discovery/Backend.h"

#include <chrono>

namespace dnssd
{
/** The DNS-SD service of a Linux system: avahi-daemon, reached over D-Bus through the Avahi
    client library. The client library waits libdbus's default of 25 s for every answer of
    the daemon, so before a client is made the daemon is asked for its version with a
    time-out of our own, `daemonTimeout`: a daemon that holds its bus name but does not
    answer within it (hung, or stopped) counts as not answering (kTimeout), and costs the
    daemon check, an advertise or a new browser no more than that bound. */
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

#pragma once

#include "discovery/Connection.h"

#include <memory>

namespace dnssd
{
/** A shared connection to avahi-daemon: one Avahi client on an event loop of its own.
    When the daemon goes away (or the bus connection breaks) the connection reports
    ConnectionState::lost once, drops every operation, and opens a new client that waits for
    the daemon without polling for it; when the daemon is back it reports
    ConnectionState::restored. Where no bus is reachable, or the daemon does not answer within
    the time-out given (libavahi-client alone would wait 25 s for it), it tries again every
    two seconds, from the thread that serves the connection. */
class AvahiConnection final : public Connection
{
public:
    static int create(ConnectionStateCallback onStateChanged, std::chrono::milliseconds daemonTimeout,
                      ScopedServiceRef<Connection>& connection);
    ~AvahiConnection() override;

    WaitResult waitForAnswers(std::chrono::milliseconds timeout) override;
    void wakeUp() override;
    int processResult() override;

    int browse(const std::string& type, BrowseCallback callback, ScopedServiceRef<>& operation) override;
    int resolve(uint32_t interfaceIndex, const std::string& name, const std::string& type, const std::string& domain,
                ResolveCallback callback, ScopedServiceRef<>& operation) override;
    int getAddrInfo(uint32_t interfaceIndex, const std::string& hostName, AddressCallback callback,
                    ScopedServiceRef<>& operation) override;

    /** The client and event loop, shared with the operations so that either may go first. */
    struct Core;

private:
    explicit AvahiConnection(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core;
};
} // namespace dnssd

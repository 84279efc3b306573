#pragma once

#include "discovery/Connection.h"
#include "discovery/Registration.h"

#include <cstdint>
#include <string>

namespace dnssd
{
/** The DNS-SD service as the wrapper uses it. The default one talks to the system's
    avahi-daemon; tests put a scripted one in its place. */
class Backend
{
public:
    virtual ~Backend() = default;

    /** Asks the service for its version; 0 when it answers. */
    virtual int getDaemonVersion(uint32_t& version) = 0;

    /** Opens a shared connection. `onStateChanged` runs inside processResult when the
        service goes away and when it is back. */
    virtual int createConnection(ConnectionStateCallback onStateChanged, ScopedServiceRef<Connection>& connection) = 0;

    /** Registers one instance on every interface. A null `name` means the host's name, a null
        `domain` the default domains; `port` is in host byte order. The answer arrives through
        the registration's processResult. A name already taken is replaced by another one, as
        the answer tells. */
    virtual int registerService(const std::string& type, const char* name, const char* domain, uint16_t port,
                                const TxtRecordBytes& txtRecord, RegisterCallback callback,
                                ScopedServiceRef<Registration>& registration) = 0;

    /** The system's DNS-SD service (avahi-daemon over D-Bus). */
    static Backend& getDefault();
};
} // namespace dnssd

/*
 * Binds the DNS-SD backend interface to Avahi: the process-wide default backend, the daemon
 * version query, the creation of connections and registrations, and the translation of Avahi error
 * codes into DNS-SD ones. Each call that reaches the daemon passes the backend's daemonTimeout to
 * the helper it uses.
 */
#include "discovery/avahi/AvahiBackend.h"

#include "discovery/Error.h"
#include "discovery/avahi/AvahiConnection.h"
#include "discovery/avahi/AvahiDaemonQuery.h"
#include "discovery/avahi/AvahiRegistration.h"

#include <avahi-common/error.h>

#include <cstdio>

namespace dnssd
{
// A function-local static, built on first use with the default daemon time-out and shared by every
// caller afterwards.
Backend& Backend::getDefault()
{
    static AvahiBackend backend;
    return backend;
}

AvahiBackend::AvahiBackend(std::chrono::milliseconds timeout)
    : daemonTimeout(timeout)
{
}

int AvahiBackend::getDaemonVersion(uint32_t& version)
{
    std::string text;

    // A failed query returns its code unchanged and leaves version as it was.
    if (const auto result = queryDaemonVersion(daemonTimeout, text); result != kNoError)
        return result;

    // "avahi 0.8" becomes 0x0008: major in the high byte, minor in the low byte.
    unsigned major = 0, minor = 0;
    // The result of sscanf is not checked: text that does not match leaves major and minor at 0,
    // and "avahi 1" alone gives 0x0100, both with kNoError.
    std::sscanf(text.c_str(), "avahi %u.%u", &major, &minor);
    // Minor is masked to one byte, so a minor above 255 keeps only its low 8 bits; major is not
    // masked.
    version = (major << 8) | (minor & 0xffu);
    return kNoError;
}

int AvahiBackend::createConnection(ConnectionStateCallback onStateChanged, ScopedServiceRef<Connection>& connection)
{
    return AvahiConnection::create(std::move(onStateChanged), daemonTimeout, connection);
}

int AvahiBackend::registerService(const std::string& type, const char* name, const char* domain, uint16_t port,
                                  const TxtRecordBytes& txtRecord, RegisterCallback callback,
                                  ScopedServiceRef<Registration>& registration)
{
    return AvahiRegistration::create(type, name, domain, port, txtRecord, std::move(callback), daemonTimeout,
                                     registration);
}

// Several Avahi codes share one DNS-SD code; a connection that gets kServiceNotRunning from a
// failed start replaces its client.
int AvahiBackend::toDnsSdError(int avahiError) noexcept
{
    switch (avahiError)
    {
        case AVAHI_OK: return kNoError;

        // No daemon, a dropped connection and a D-Bus failure all mean that the daemon cannot be
        // reached.
        case AVAHI_ERR_NO_DAEMON:
        case AVAHI_ERR_DISCONNECTED:
        case AVAHI_ERR_DBUS_ERROR: return kServiceNotRunning;

        case AVAHI_ERR_COLLISION: return kNameConflict;
        case AVAHI_ERR_TIMEOUT: return kTimeout;
        case AVAHI_ERR_NOT_FOUND: return kNoSuchRecord;
        case AVAHI_ERR_BAD_STATE: return kBadState;
        case AVAHI_ERR_NO_NETWORK: return kNoRouter;
        case AVAHI_ERR_VERSION_MISMATCH: return kIncompatible;
        case AVAHI_ERR_NOT_SUPPORTED: return kUnsupported;
        case AVAHI_ERR_ACCESS_DENIED: return kNoAuth;
        case AVAHI_ERR_NOT_PERMITTED: return kRefused;
        case AVAHI_ERR_INVALID_OBJECT: return kBadReference;

        // Running out of memory and hitting the daemon's limits on clients, objects or entries are
        // all reported as kNoMemory.
        case AVAHI_ERR_NO_MEMORY:
        case AVAHI_ERR_TOO_MANY_CLIENTS:
        case AVAHI_ERR_TOO_MANY_OBJECTS:
        case AVAHI_ERR_TOO_MANY_ENTRIES: return kNoMemory;

        // Every code for a malformed name, type, record or argument maps to kBadParam.
        case AVAHI_ERR_INVALID_HOST_NAME:
        case AVAHI_ERR_INVALID_DOMAIN_NAME:
        case AVAHI_ERR_INVALID_TTL:
        case AVAHI_ERR_IS_PATTERN:
        case AVAHI_ERR_INVALID_RECORD:
        case AVAHI_ERR_INVALID_SERVICE_NAME:
        case AVAHI_ERR_INVALID_SERVICE_TYPE:
        case AVAHI_ERR_INVALID_PORT:
        case AVAHI_ERR_INVALID_KEY:
        case AVAHI_ERR_INVALID_ADDRESS:
        case AVAHI_ERR_INVALID_INTERFACE:
        case AVAHI_ERR_INVALID_PROTOCOL:
        case AVAHI_ERR_INVALID_FLAGS:
        case AVAHI_ERR_INVALID_SERVICE_SUBTYPE:
        case AVAHI_ERR_INVALID_RDATA:
        case AVAHI_ERR_INVALID_DNS_CLASS:
        case AVAHI_ERR_INVALID_DNS_TYPE:
        case AVAHI_ERR_INVALID_ARGUMENT: return kBadParam;

        // Any Avahi code not listed above becomes kUnknown.
        default: return kUnknown;
    }
}
} // namespace dnssd

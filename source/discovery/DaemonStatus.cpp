/*
 * Reports whether the DNS-SD service is alive by asking a backend for its version, which is then
 * discarded.
 */
#include "discovery/DaemonStatus.h"

#include "discovery/Error.h"
#include "discovery/avahi/AvahiBackend.h"

namespace dnssd
{
bool isDaemonRunning(Backend& backend)
{
    uint32_t version = 0;
    return backend.getDaemonVersion(version) == kNoError;
}

bool isDaemonRunning(std::chrono::milliseconds timeout)
{
    // A backend of its own, so that this time-out applies rather than the default backend's.
    AvahiBackend backend(timeout);
    return isDaemonRunning(backend);
}
} // namespace dnssd

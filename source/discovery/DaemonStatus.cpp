#include "discovery/DaemonStatus.h"

#include "discovery/Error.h"

namespace dnssd
{
bool isDaemonRunning(Backend& backend)
{
    uint32_t version = 0;
    return backend.getDaemonVersion(version) == kNoError;
}
} // namespace dnssd

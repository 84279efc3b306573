#pragma once

#include "discovery/Backend.h"

namespace dnssd
{
/** True when the DNS-SD service answers a request for its version. */
bool isDaemonRunning(Backend& backend = Backend::getDefault());
} // namespace dnssd

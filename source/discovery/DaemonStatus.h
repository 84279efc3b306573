#pragma once

#include "discovery/Backend.h"

#include <chrono>

namespace dnssd
{
/** How long a check of the system's DNS-SD service waits for its answer unless told
    otherwise. The check runs on the message thread, whose window is frozen while it waits;
    a running avahi-daemon answers within milliseconds, so a daemon that has not answered by
    then is hung and counts as not running. */
inline constexpr std::chrono::milliseconds defaultDaemonCheckTimeout { 250 };

/** True when the DNS-SD service answers a request for its version. */
bool isDaemonRunning(Backend& backend = Backend::getDefault());

/** True when the system's DNS-SD service answers a request for its version within
    `timeout`. */
bool isDaemonRunning(std::chrono::milliseconds timeout);
} // namespace dnssd

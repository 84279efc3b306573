#pragma once

#include <chrono>
#include <string>

namespace dnssd
{
/** Asks avahi-daemon over the system bus for its version text ("avahi 0.8"), waiting at most
    `timeout` for the answer. libavahi-client waits libdbus's default of 25 s on every call,
    so a daemon that holds its bus name but has stopped answering is found out here first.
    The daemon is never started through bus activation: this only asks whether it runs.
    Returns kNoError, kTimeout (the daemon did not answer in time) or kServiceNotRunning (no
    bus, or no daemon on it). Safe to call from Avahi's callbacks: it throws nothing. */
int queryDaemonVersion(std::chrono::milliseconds timeout, std::string& versionText) noexcept;
} // namespace dnssd

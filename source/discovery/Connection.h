#pragma once

#include "discovery/Answers.h"
#include "discovery/ServiceRef.h"

#include <chrono>
#include <string>

namespace dnssd
{
/** A shared connection to the DNS-SD service that carries browses, resolves and address
    lookups. Its answers are delivered by processResult, on the thread that calls it.
    Every function may be called from any thread. An operation may be destroyed from within
    its own callback. An operation refused with kServiceNotRunning is part of the service's
    loss, which the connection reports once through its state callback (if it had not yet). */
class Connection : public ServiceRef
{
public:
    /** Blocks until answers are ready to process, the time-out passes, or wakeUp is called.
        An interrupted wait resumes. */
    virtual WaitResult waitForAnswers(std::chrono::milliseconds timeout) = 0;

    /** Ends a wait in progress at once. */
    virtual void wakeUp() = 0;

    /** Processes ready answers, running their callbacks on the calling thread. Returns a
        DNS-SD error code. */
    virtual int processResult() = 0;

    /** Browses a service type in the default domains on every interface. */
    virtual int browse(const std::string& type, BrowseCallback callback, ScopedServiceRef<>& operation) = 0;

    /** Resolves an instance's host, port and TXT record on one interface. It stays open, so
        a changed record arrives as a further answer. */
    virtual int resolve(uint32_t interfaceIndex, const std::string& name, const std::string& type,
                        const std::string& domain, ResolveCallback callback, ScopedServiceRef<>& operation) = 0;

    /** Looks up the IPv4 and IPv6 addresses of a host on one interface; ends with a kTimeout
        answer. */
    virtual int getAddrInfo(uint32_t interfaceIndex, const std::string& hostName, AddressCallback callback,
                            ScopedServiceRef<>& operation) = 0;
};
} // namespace dnssd

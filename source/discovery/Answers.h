#pragma once

#include "discovery/Error.h"
#include "discovery/TxtRecord.h"

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

namespace dnssd
{
/** The network protocol on which an instance was seen. A service present over IPv4 and
    IPv6 on one interface is reported once for each. */
enum class Protocol
{
    unspecified,
    ipv4,
    ipv6
};

struct BrowseAnswer
{
    enum class Event
    {
        added,
        removed,
        /** The current instances have all been reported; more will come only as they change. */
        allForNow
    };

    Event event = Event::added;
    int error = 0;
    uint32_t interfaceIndex = 0;
    Protocol protocol = Protocol::unspecified;
    std::string name;
    std::string type;
    std::string domain;
};

struct ResolveAnswer
{
    int error = 0;
    uint32_t interfaceIndex = 0;
    std::string hostTarget;
    /** Host byte order. */
    uint16_t port = 0;
    TxtRecordBytes txtRecord;
};

struct AddressAnswer
{
    /** kTimeout when the lookup has ended. */
    int error = 0;
    /** False when the address has gone. */
    bool added = true;
    uint32_t interfaceIndex = 0;
    /** AF_INET or AF_INET6 socket address (AF_UNSPEC with an error). */
    sockaddr_storage address {};
};

struct RegisterAnswer
{
    int error = 0;
    /** The name registered, which differs from the one asked for after a conflict. */
    std::string name;
};

using BrowseCallback = std::function<void(const BrowseAnswer&)>;
using ResolveCallback = std::function<void(const ResolveAnswer&)>;
using AddressCallback = std::function<void(const AddressAnswer&)>;
using RegisterCallback = std::function<void(const RegisterAnswer&)>;

enum class WaitResult
{
    ready,
    timedOut,
    failed
};

/** Reported by a connection when the DNS-SD service goes away (every operation on the
    connection has ended) and when it is back (operations can be started again). */
enum class ConnectionState
{
    lost,
    restored
};

using ConnectionStateCallback = std::function<void(ConnectionState)>;
} // namespace dnssd

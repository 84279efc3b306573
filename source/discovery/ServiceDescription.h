#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace dnssd
{
/** What a browser knows about one service instance. */
struct ServiceDescription
{
    /** The instance's full domain name, composed from name, type and domain. */
    std::string fullname;
    /** Instance name, service type and reply domain from the browse answer. */
    std::string name;
    std::string type;
    std::string domain;
    /** Target host from the resolve answer; empty until resolved. */
    std::string hostTarget;
    /** Service port in host byte order; 0 until resolved. */
    uint16_t port = 0;
    /** Keys and values of the latest TXT record; a key without value maps to "". */
    std::map<std::string, std::string> txtRecord;
    /** Numeric addresses of hostTarget per interface index on which the instance is present
        (an interface is listed, with an empty set, as soon as the instance appears on it). */
    std::map<uint32_t, std::set<std::string>> addresses;
};

/** One-line form for logs: "fullname: ..., name: ..., ..., txtRecord: k=v, addresses: ...". */
std::string toString(const ServiceDescription& description);
} // namespace dnssd

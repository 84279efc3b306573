#pragma once

#include "discovery/Error.h"
#include "discovery/ServiceDescription.h"

#include <cstdint>
#include <string>

namespace dnssd
{
/** Browses service types and reports what it finds through its hooks, which run on the
    browser's own thread. */
class IBrowser
{
public:
    virtual ~IBrowser() = default;

    /** Starts browsing one service type in the default domains on every interface. */
    virtual Error browse(const std::string& type) = 0;

    /** A new instance, before it is resolved. */
    virtual void onServiceAddedAsync(const ServiceDescription& description) = 0;
    /** The instance is gone from its last interface. */
    virtual void onServiceRemovedAsync(const ServiceDescription& description) = 0;
    /** Host, port and TXT record arrived for one interface. */
    virtual void onServiceResolvedAsync(const ServiceDescription& description, uint32_t interfaceIndex) = 0;
    /** An address of the instance's host on one interface. */
    virtual void onAddressAddedAsync(const ServiceDescription& description, const std::string& address,
                                     uint32_t interfaceIndex) = 0;
    /** An address of an interface that the instance left while it stays present on others. */
    virtual void onAddressRemovedAsync(const ServiceDescription& description, const std::string& address,
                                       uint32_t interfaceIndex) = 0;
    /** Any failure of the browser. */
    virtual void onBrowserErrorAsync(const Error& error) = 0;
};
} // namespace dnssd

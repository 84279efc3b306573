#pragma once

#include <memory>

namespace dnssd
{
/** One connection to the DNS-SD service, or one operation on it (a browse, a resolve, an
    address lookup, a registration). Destroying it ends the operation or closes the
    connection; no callback of it runs afterwards. */
class ServiceRef
{
public:
    virtual ~ServiceRef() = default;
};

/** Owns one reference (or none); move-only. Destroying it, or resetting it to another
    reference, deallocates the reference it held. */
template <typename Ref = ServiceRef>
using ScopedServiceRef = std::unique_ptr<Ref>;
} // namespace dnssd

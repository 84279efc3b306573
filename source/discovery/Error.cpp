/*
 * Builds Error values from DNS-SD codes or from free text, and maps each known DNS-SD code to the
 * name of its constant, some with a short gloss. A code of 0 leaves the message empty, so hasError
 * stays false, while text alone makes hasError true with code 0.
 */
#include "discovery/Error.h"

#include <utility>

namespace dnssd
{
Error::Error(int errorCode)
    : code(errorCode)
{
    // Only a nonzero code gets a message: -65568, for example, gives "DNSServiceError:
    // (kDNSServiceErr_Timeout)".
    if (code != 0)
        message = std::string("DNSServiceError: (") + nameOf(code) + ")";
}

Error::Error(std::string text)
    : message(std::move(text))
{
}

std::string Error::text() const
{
    // An empty message means either no error or an Error built from empty text, which hasError
    // also counts as no error.
    return message.empty() ? std::string("no error") : message;
}

// Codes run downward one by one from -65537; any value not listed, including every positive one,
// falls to the default.
const char* Error::nameOf(int errorCode) noexcept
{
    switch (errorCode)
    {
        case 0: return "kDNSServiceErr_NoError";
        case -65537: return "kDNSServiceErr_Unknown";
        case -65538: return "kDNSServiceErr_NoSuchName";
        case -65539: return "kDNSServiceErr_NoMemory";
        case -65540: return "kDNSServiceErr_BadParam";
        case -65541: return "kDNSServiceErr_BadReference";
        case -65542: return "kDNSServiceErr_BadState";
        case -65543: return "kDNSServiceErr_BadFlags";
        case -65544: return "kDNSServiceErr_Unsupported";
        case -65545: return "kDNSServiceErr_NotInitialized";
        case -65547: return "kDNSServiceErr_AlreadyRegistered";
        case -65548: return "kDNSServiceErr_NameConflict";
        case -65549: return "kDNSServiceErr_Invalid";
        case -65550: return "kDNSServiceErr_Firewall";
        case -65551: return "kDNSServiceErr_Incompatible (client library incompatible with daemon)";
        case -65552: return "kDNSServiceErr_BadInterfaceIndex";
        case -65553: return "kDNSServiceErr_Refused";
        case -65554: return "kDNSServiceErr_NoSuchRecord";
        case -65555: return "kDNSServiceErr_NoAuth";
        case -65556: return "kDNSServiceErr_NoSuchKey";
        case -65557: return "kDNSServiceErr_NATTraversal";
        case -65558: return "kDNSServiceErr_DoubleNAT";
        case -65559: return "kDNSServiceErr_BadTime";
        case -65560: return "kDNSServiceErr_BadSig";
        case -65561: return "kDNSServiceErr_BadKey";
        case -65562: return "kDNSServiceErr_Transient";
        case -65563: return "kDNSServiceErr_ServiceNotRunning (background daemon not running)";
        case -65564: return "kDNSServiceErr_NATPortMappingUnsupported (NAT doesn't support PCP, NAT-PMP or UPnP)";
        case -65565:
            return "kDNSServiceErr_NATPortMappingDisabled (NAT supports PCP, NAT-PMP or UPnP, but it's disabled by the "
                   "administrator)";
        case -65566: return "kDNSServiceErr_NoRouter (No router currently configured (probably no network connectivity)";
        case -65567: return "kDNSServiceErr_PollingMode";
        case -65568: return "kDNSServiceErr_Timeout";
        case -65569: return "kDNSServiceErr_DefunctConnection (connection to daemon returned a SO_ISDEFUNCT error result)";
        default: return "Unknown error";
    }
}
} // namespace dnssd

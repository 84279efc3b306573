/*
 * Renders a ServiceDescription as one log line, with TXT pairs in key order and addresses grouped
 * by interface index.
 */
#include "discovery/ServiceDescription.h"

namespace dnssd
{
std::string toString(const ServiceDescription& description)
{
    std::string text = "fullname: " + description.fullname + ", name: " + description.name
                     + ", type: " + description.type + ", domain: " + description.domain
                     + ", hostTarget: " + description.hostTarget + ", port: " + std::to_string(description.port)
                     + ", txtRecord: ";

    for (const auto& [key, value] : description.txtRecord)
        text += key + "=" + value + ", ";

    text += "addresses: ";

    for (const auto& [interfaceIndex, addresses] : description.addresses)
    {
        text += "interface " + std::to_string(interfaceIndex) + ": ";

        // Each address, like each TXT pair, is followed by ", ", so a line with addresses ends in
        // that separator; an interface without addresses shows only its label.
        for (const auto& address : addresses)
            text += address + ", ";
    }

    return text;
}
} // namespace dnssd

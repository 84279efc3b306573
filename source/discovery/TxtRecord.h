#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dnssd
{
/** TXT record bytes: a sequence of strings, each preceded by its 8-bit length. */
using TxtRecordBytes = std::vector<uint8_t>;

/** Builds TXT record bytes from key/value pairs, in key order, as "key=value" items.
    A pair the format cannot hold is left out rather than cut: an empty key, a key with a
    character outside printable ASCII or with '=', or a pair longer than 255 bytes. */
TxtRecordBytes makeTxtRecord(const std::map<std::string, std::string>& pairs);

/** Reads the items of received TXT record bytes. A key without '=' maps to an empty value;
    of two equal keys the first stays; empty items and items without a key are skipped, and
    an item whose length runs past the end ends the reading. */
std::map<std::string, std::string> parseTxtRecord(const uint8_t* bytes, std::size_t size);

inline std::map<std::string, std::string> parseTxtRecord(const TxtRecordBytes& bytes)
{
    return parseTxtRecord(bytes.data(), bytes.size());
}
} // namespace dnssd

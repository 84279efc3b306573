/*
 * Converts between key/value maps and the length-prefixed wire form of a TXT record. Building
 * skips pairs it cannot encode; parsing stops at the first item that overruns the buffer and keeps
 * the items read before it.
 */
#include "discovery/TxtRecord.h"

#include <algorithm>

namespace dnssd
{
namespace
{
// A single length byte caps each item at 255 bytes.
constexpr std::size_t maxItemSize = 255;

bool isValidKey(const std::string& key)
{
    return ! key.empty()
        && std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '='; });
}
} // namespace

TxtRecordBytes makeTxtRecord(const std::map<std::string, std::string>& pairs)
{
    TxtRecordBytes bytes;

    for (const auto& [key, value] : pairs)
    {
        // The 1 is the '=': key "v" with value "12" makes the 4-byte item "v=12".
        const auto itemSize = key.size() + 1 + value.size();

        if (! isValidKey(key) || itemSize > maxItemSize)
            continue;

        bytes.push_back(static_cast<uint8_t>(itemSize));
        bytes.insert(bytes.end(), key.begin(), key.end());
        bytes.push_back('=');
        bytes.insert(bytes.end(), value.begin(), value.end());
    }

    return bytes;
}

std::map<std::string, std::string> parseTxtRecord(const uint8_t* bytes, std::size_t size)
{
    std::map<std::string, std::string> pairs;
    std::size_t position = 0;

    while (position < size)
    {
        const std::size_t length = bytes[position++];

        // Written as size - position so the check cannot overflow; position <= size holds here
        // because it was below size before the increment.
        if (length > size - position)
            break;

        const auto* item = reinterpret_cast<const char*>(bytes + position);
        position += length;

        const std::string text(item, length);
        const auto equals = text.find('=');
        const auto key = text.substr(0, equals);

        if (key.empty())
            continue;

        // emplace leaves an existing key alone, so the first of two equal keys wins.
        pairs.emplace(key, equals == std::string::npos ? std::string() : text.substr(equals + 1));
    }

    return pairs;
}
} // namespace dnssd

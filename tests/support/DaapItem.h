#pragma once

#include <cstdint>
#include <string>

namespace tandrel::test
{
/** One DAAP item as a sender puts it in a SET_PARAMETER body: the four-character tag, a
    32-bit big-endian length, the payload. The length may say what the payload does not,
    as a careless or hostile sender's may. */
inline std::string daapItemWithLength(const std::string& tag, std::uint32_t length, const std::string& payload = "")
{
    return tag + static_cast<char>(length >> 24) + static_cast<char>(length >> 16) + static_cast<char>(length >> 8)
           + static_cast<char>(length) + payload;
}

/** One DAAP item whose length is its payload's. */
inline std::string daapItem(const std::string& tag, const std::string& payload)
{
    return daapItemWithLength(tag, static_cast<std::uint32_t>(payload.size()), payload);
}
} // namespace tandrel::test

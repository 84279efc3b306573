#pragma once

#include <string>
#include <string_view>

namespace qsl
{
/** Makes text that came from a peer safe for a log line: control characters (line breaks
    included) and bytes that are not valid UTF-8 are written as \xNN escapes, backslashes
    are doubled, and the result is cut after maxBytes of input with "..." appended. */
std::string escapeForLog(std::string_view text, std::size_t maxBytes = 1024);
} // namespace qsl

/*
 * Turns status codes into RTSP status lines and writes a response in wire form or as multi-line
 * log text; a code without a text is written as 500.
 */
#include "airplay/RtspResponse.h"

const char* getRtspStatusText(int status)
{
    switch (status)
    {
        case 200: return "200 OK";
        case 201: return "201 Created";
        case 202: return "202 Accepted";
        case 204: return "204 No Content";
        case 300: return "300 Multiple Choices";
        case 301: return "301 Moved Permanently";
        case 302: return "302 Moved Temporarily";
        case 304: return "304 Not Modified";
        case 400: return "400 Bad Request";
        case 401: return "401 Unauthorized";
        case 403: return "403 Forbidden";
        case 404: return "404 Not Found";
        case 500: return "500 Internal Server Error";
        case 501: return "501 Not Implemented";
        case 502: return "502 Bad Gateway";
        case 503: return "503 Service Unavailable";
        // Codes outside this table give nullptr, which callers must check.
        default: return nullptr;
    }
}

namespace
{
const char* statusTextOr500(int status)
{
    const char* text = getRtspStatusText(status);
    return text != nullptr ? text : getRtspStatusText(500);
}
} // namespace

// Rebuilds the member serialized on every call and returns it, so the reference stays valid until
// the next call or until the response is destroyed.
const std::string& RtspResponse::serialize()
{
    serialized = std::string("RTSP/1.0 ") + statusTextOr500(status) + "\r\n";

    // Set from the body on each call so the two match: a 5-byte body writes "Content-Length: 5",
    // and an empty body adds no such header.
    if (!content.empty())
        headers["Content-Length"] = std::to_string(content.size());

    for (const auto& [name, value] : headers)
        serialized += name + ": " + value + "\r\n";

    serialized += "\r\n";
    serialized += content;
    return serialized;
}

std::string RtspResponse::toString() const
{
    std::string text = std::string("RtspResponse: \n  Status: ") + statusTextOr500(status) + "\n  Headers: \n";
    for (const auto& [name, value] : headers)
        text += "    " + name + ": " + value + "\n";
    if (!content.empty())
        text += "Content: " + content + "\n";
    return text;
}

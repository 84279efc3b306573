/*
 * Reads header values and the body length from a parsed request head, and renders the head either
 * as a log line or back into wire form.
 */
#include "airplay/RtspRequest.h"

#include "airplay/DecimalText.h"

std::string RtspRequest::getHeader(const char* name) const
{
    const auto it = headers.find(name);
    return it != headers.end() ? it->second : std::string();
}

std::optional<std::size_t> RtspRequest::getContentLength() const
{
    const auto it = headers.find("Content-Length");
    if (it == headers.end())
        return 0;

    const auto value = parseDecimal(it->second, maxContentLength);
    if (!value)
        return std::nullopt;
    return static_cast<std::size_t>(*value);
}

std::string RtspRequest::toString() const
{
    std::string text = "RtspRequest: method=" + method + ", uri=" + uri + ", version="
                       + std::to_string(versionMajor) + "." + std::to_string(versionMinor) + ", headers: ";
    for (const auto& [name, value] : headers)
        text += name + "=" + value + " ";
    return text;
}

std::string RtspRequest::serialize() const
{
    // The version written is fixed, whatever was parsed, and the headers follow the map's name
    // order rather than the order they arrived in.
    std::string text = method + " " + uri + " RTSP/1.0\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    return text;
}

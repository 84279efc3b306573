#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

/** The head of one RTSP request as the parser read it. Header names compare exactly
    (case matters) and a later header with the same name replaces the earlier value. */
struct RtspRequest
{
    /** The largest body a request may announce. Larger values are refused rather than
        read, so one peer cannot make the receiver buffer without bound. */
    static constexpr std::size_t maxContentLength = 16 * 1024 * 1024;

    std::string method;
    std::string uri;
    int versionMajor = 0;
    int versionMinor = 0;
    std::map<std::string, std::string> headers;

    /** The value of the header with exactly this name, or an empty string. */
    std::string getHeader(const char* name) const;

    /** The announced body length: 0 without a "Content-Length" header; nothing (invalid)
        when the value is not made of decimal digits only or exceeds maxContentLength. The
        caller closes the connection on an invalid value. */
    std::optional<std::size_t> getContentLength() const;

    /** The request in the one-line form that log lines use. */
    std::string toString() const;

    /** The request in wire form; the version written is always 1.0. */
    std::string serialize() const;
};

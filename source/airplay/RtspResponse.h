#pragma once

#include <map>
#include <string>

/** The status line text for an RTSP status code ("200 OK"), or null for a code outside
    the table. */
const char* getRtspStatusText(int status);

/** One RTSP answer. Headers are written in the byte order of their names; a non-empty
    content gets its "Content-Length" set by serialize. */
struct RtspResponse
{
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string content;
    std::string serialized;

    /** Fills `serialized` with the wire form and returns it. A status outside the table is
        written as "500 Internal Server Error", so the status line is always well formed. */
    const std::string& serialize();

    /** A multi-line form for log lines. */
    std::string toString() const;
};

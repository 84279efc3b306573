#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

/** Where a sender's stream resumes after a FLUSH (pause or seek): the sequence number and
    RTP timestamp of the first packet after it, as the request's RTP-Info header names them
    ("seq=38259;rtptime=1121583025"). Either may be unknown. */
struct RtpFlushPoint
{
    std::optional<std::uint16_t> seq;
    std::optional<std::uint32_t> rtpTime;

    /** Reads an RTP-Info value: ";"-separated name=value fields, names in any case, white
        space around them ignored, other fields (url) skipped. A field that is absent, not
        a plain decimal number, or out of its range is left unknown. */
    static RtpFlushPoint fromRtpInfo(std::string_view rtpInfo);

    bool operator==(const RtpFlushPoint&) const = default;
};

/*
 * Decodes the fixed RTP header fields of one datagram, formats a header for logging, and builds
 * the 8-byte resend request sent back to a sender's control port.
 */
#include "airplay/RtpHeader.h"

#include <fmt/format.h>
#include <juce_core/juce_core.h>

#include <algorithm>

namespace Rtp
{
Header Header::fromPacket(const std::uint8_t* data, std::size_t size)
{
    Header header;
    // Eight bytes cover the plain header's seq (bytes 2-3) and ts (bytes 4-7).
    if (data == nullptr || size < 8)
        return header;

    header.version = data[0] >> 6;
    header.padding = (data[0] & 0x20) != 0;
    header.extension = (data[0] & 0x10) != 0;
    header.csrcCount = data[0] & 0x0F;
    header.marker = (data[1] & 0x80) != 0;
    header.payloadType = data[1] & 0x7F;

    if (header.payloadType == retransmittedAudio)
    {
        // The inner header starts after the 4-byte outer one, so its seq is at bytes 6-7 and its
        // ts at 8-11.
        header.seq = juce::ByteOrder::bigEndianShort(data + 6);
        header.ts = size >= 12 ? juce::ByteOrder::bigEndianInt(data + 8) : 0;
    }
    else
    {
        header.seq = juce::ByteOrder::bigEndianShort(data + 2);
        header.ts = juce::ByteOrder::bigEndianInt(data + 4);
    }
    return header;
}

std::string Header::toString() const
{
    return fmt::format("Rtp::Header(version={}, padding={}, extension={}, csrcCount={}, marker={}, "
                       "payloadType=0x{:X}, seq={}, ts={})",
                       version, padding, extension, csrcCount, marker, payloadType, seq, ts);
}

ResendRange resendRangeBefore(std::uint64_t seq, std::uint64_t missing, std::uint64_t maxPackets)
{
    const auto count = std::min({ missing, maxPackets, std::uint64_t { 0xFFFF } });
    // The subtraction wraps modulo 65,536: seq 2 with 5 missing asks for 65533, 65534, 65535, 0
    // and 1.
    return { static_cast<std::uint16_t>(seq - count), static_cast<std::uint16_t>(count) };
}

void writeResendRequest(std::uint16_t firstSequence, std::uint16_t count, juce::OutputStream& out)
{
    out.writeByte(static_cast<char>(0x80));
    // 0x80 is version 2 with no flags. This byte sets the marker bit on type 0x55, giving 0xD5,
    // followed by sequence number 1.
    out.writeByte(static_cast<char>(0x80 | resendRequest));
    out.writeShortBigEndian(1);
    out.writeShortBigEndian(static_cast<short>(firstSequence));
    out.writeShortBigEndian(static_cast<short>(count));
}
} // namespace Rtp

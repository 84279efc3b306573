#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace juce
{
class OutputStream;
}

namespace Rtp
{
/** Payload types on the receiver's one UDP port (byte 1 without the marker bit). */
enum PayloadType : std::uint64_t
{
    sync = 0x54,
    resendRequest = 0x55,
    retransmittedAudio = 0x56,
    audio = 0x60,
};

/** The RTP header of one datagram. A retransmitted audio packet carries the resent
    packet's own 12-byte header behind a 4-byte outer one; its `seq` and `ts` are taken
    from that inner header. */
struct Header
{
    std::uint64_t version = 0;
    bool padding = false;
    bool extension = false;
    std::uint64_t csrcCount = 0;
    bool marker = false;
    std::uint64_t payloadType = 0;
    std::uint64_t seq = 0;
    std::uint64_t ts = 0;

    /** Every field is 0 when size is below 8, and `ts` of a retransmission is 0 when the
        inner header is cut short. */
    static Header fromPacket(const std::uint8_t* data, std::size_t size);

    std::size_t getHeaderSize() const noexcept { return 12 + 4 * static_cast<std::size_t>(csrcCount); }
    std::string toString() const;

    bool operator==(const Header&) const = default;
};

/** The packets that one resend request asks for. */
struct ResendRange
{
    std::uint16_t first = 0;
    std::uint16_t count = 0;

    bool operator==(const ResendRange&) const = default;
};

/** The request for `missing` packets lost just before sequence number `seq`: the most
    recent of them, at most `maxPackets` and at most the 65,535 that one request can name
    (a count of 0 would ask for nothing). */
ResendRange resendRangeBefore(std::uint64_t seq, std::uint64_t missing, std::uint64_t maxPackets);

/** Writes the 8-byte request that the sender resend `count` audio packets starting at
    sequence number `firstSequence`. */
void writeResendRequest(std::uint16_t firstSequence, std::uint16_t count, juce::OutputStream& out);
} // namespace Rtp

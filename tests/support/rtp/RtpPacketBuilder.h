#pragma once

#include "airplay/ALACSpecificConfig.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// What a sender puts on the wire for a receiver's RTP port: ALAC frames (stored verbatim,
// or compressed by libavcodec's encoder), encrypted per packet with AES-128-CBC, inside
// RTP audio, retransmission and sync packets.
namespace tandrel::test
{
using Bytes = std::vector<std::uint8_t>;
using AesBlock = std::array<std::uint8_t, 16>;

/** A typical stream: 352 frames a packet, 16-bit stereo at 44,100 Hz. */
ALACSpecificConfig makeAlacConfig(std::uint32_t frameLength = 352);

/** An ALAC frame that stores its interleaved 16-bit samples verbatim. It carries its own
    frame count when that differs from `frameLength`. */
Bytes makeUncompressedAlacFrame(const std::vector<std::int16_t>& interleaved, int channels, std::uint32_t frameLength);

/** A verbatim frame as some senders build it (PulseAudio's and PipeWire's RAOP sinks):
    the frame count always present, the samples, and no END element, so 352 stereo frames
    take 1,415 bytes whose last bit is padding. */
Bytes makeVerbatimFrameWithoutEnd(const std::vector<std::int16_t>& interleaved, int channels);

/** How a test stream stores its frames. */
enum class AlacFrameKind
{
    encoded,           // libavcodec's ALAC encoder
    verbatim,          // makeUncompressedAlacFrame
    verbatimWithoutEnd // makeVerbatimFrameWithoutEnd
};

/** libavcodec's ALAC encoder: one frame of interleaved 16-bit samples per call. */
class AlacTestEncoder
{
public:
    explicit AlacTestEncoder(int channels = 2, int sampleRate = 44100);
    ~AlacTestEncoder();

    Bytes encode(const std::vector<std::int16_t>& interleaved);

private:
    struct Codec;
    std::unique_ptr<Codec> codec;
};

/** AES-128-CBC as senders apply it: every packet from the stream's IV, whole blocks
    only, the tail of fewer than 16 bytes in clear. */
Bytes encryptPayload(const Bytes& payload, const AesBlock& key, const AesBlock& iv);

/** An RTP packet: 12-byte header (version 2) and the payload. */
Bytes makeRtpPacket(std::uint8_t payloadType, bool marker, std::uint16_t seq, std::uint32_t ts, const Bytes& payload);
Bytes makeAudioPacket(std::uint16_t seq, std::uint32_t ts, const Bytes& payload, bool marker = false);
/** A resent audio packet: a 4-byte outer header, then the original audio packet. */
Bytes makeRetransmittedAudioPacket(std::uint16_t seq, std::uint32_t ts, const Bytes& payload);
/** A 20-byte sync packet for the given RTP timestamp. */
Bytes makeSyncPacket(std::uint32_t ts);

/** A test signal whose frames depend only on their timestamp, so a receiver's output can
    be checked for where each packet landed: interleaved stereo, `frames` frames from `ts`. */
std::vector<std::int16_t> makeSignal(std::uint64_t ts, std::size_t frames);

/** Like `makeSignal`, but broadband like music: many partials and noise, so libavcodec's
    encoder leaves 352 frames at some 1,100 to 1,200 bytes instead of a few hundred. */
std::vector<std::int16_t> makeBroadbandSignal(std::uint64_t ts, std::size_t frames);

using SignalFunction = std::vector<std::int16_t> (*)(std::uint64_t ts, std::size_t frames);

/** Builds the encrypted audio packets of one stream, carrying a signal (`makeSignal`
    unless told otherwise) at their timestamps, in frames of the given kind. */
class RtpTestStream
{
public:
    RtpTestStream(const AesBlock& key, const AesBlock& iv, const ALACSpecificConfig& config = makeAlacConfig(),
                  AlacFrameKind kind = AlacFrameKind::encoded, SignalFunction signal = makeSignal);
    ~RtpTestStream();

    /** The frame (before encryption) of the packet at `ts`. */
    Bytes frameAt(std::uint32_t ts);

    /** The encrypted ALAC payload of the packet at `ts`. */
    Bytes payloadAt(std::uint32_t ts);
    Bytes audioPacket(std::uint16_t seq, std::uint32_t ts) { return makeAudioPacket(seq, ts, payloadAt(ts)); }
    Bytes retransmittedPacket(std::uint16_t seq, std::uint32_t ts)
    {
        return makeRetransmittedAudioPacket(seq, ts, payloadAt(ts));
    }

    const ALACSpecificConfig& getConfig() const noexcept { return config; }

private:
    AesBlock key;
    AesBlock iv;
    ALACSpecificConfig config;
    AlacFrameKind kind;
    SignalFunction signal;
    std::unique_ptr<AlacTestEncoder> encoder; // only for encoded frames
};
} // namespace tandrel::test

#pragma once

#include "airplay/ALACSpecificConfig.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

/** Decodes the ALAC packets of one stream with libavcodec: initialised from the stream's
    `ALACSpecificConfig`, one packet per call, interleaved output as signed 16-bit samples
    in host byte order or as floats (sample / 32768). Frames without the END element that
    closes them (some senders leave it out of verbatim frames) decode like complete ones.
    Runs on one thread at a time (the receive thread).

    A caller that produces the packet itself (by decrypting it) writes it straight into
    `inputBuffer()` and calls `decodeInput`, which saves a copy. */
class AlacDecoder
{
public:
    static constexpr std::uint32_t maxFrameLength = 4096;
    static constexpr std::size_t maxPacketBytes = 32768;

    AlacDecoder();
    ~AlacDecoder();

    AlacDecoder(const AlacDecoder&) = delete;
    AlacDecoder& operator=(const AlacDecoder&) = delete;

    /** Opens a decoder for the configuration: 16-bit, one or two channels,
        `compatibleVersion` 0 and `frameLength` 1..maxFrameLength. On failure the reason
        is logged, false returned and the previous decoder (if any) stays in place. */
    bool init(const ALACSpecificConfig& config);

    bool isInitialised() const noexcept { return context != nullptr; }

    /** Closes the decoder; `decode` refuses every packet until the next `init`. */
    void reset() noexcept;

    /** Decodes one packet into `out`, which holds room for `maxFrames` frames of the
        configured channel count. Returns false, with `frames` 0, for a packet the decoder
        refuses or one that would produce more than `maxFrames` frames. */
    bool decode(const std::uint8_t* data, std::size_t size, std::int16_t* out, std::size_t maxFrames, std::size_t& frames);

    /** Room for one packet of up to maxPacketBytes; `decodeInput` reads it from here. */
    std::uint8_t* inputBuffer() noexcept { return packetBuffer.data(); }

    /** Decodes the `size` bytes at `inputBuffer()` like `decode`. May change them. */
    bool decodeInput(std::size_t size, std::int16_t* out, std::size_t maxFrames, std::size_t& frames);
    /** The same with float output, each sample / 32768, in one pass over the decoder's
        output. */
    bool decodeInput(std::size_t size, float* out, std::size_t maxFrames, std::size_t& frames);

private:
    template <typename Sample>
    bool decodeInputAs(std::size_t size, Sample* out, std::size_t maxFrames, std::size_t& frames);

    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int channels = 0;
    std::uint32_t frameLength = 0;
    std::vector<std::uint8_t> packetBuffer; // packet bytes followed by the zero padding libavcodec reads
};

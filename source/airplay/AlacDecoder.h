#pragma once

#include "airplay/ALACSpecificConfig.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

/** Decodes the ALAC packets of one stream with libavcodec: initialised from the stream's
    `ALACSpecificConfig`, one packet per call, interleaved signed 16-bit output in host
    byte order. Runs on one thread at a time (the receive thread). */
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

private:
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int channels = 0;
    std::vector<std::uint8_t> packetBuffer; // packet bytes followed by the zero padding libavcodec reads
};

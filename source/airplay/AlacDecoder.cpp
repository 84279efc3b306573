#include "airplay/AlacDecoder.h"

#include "qsl-common-cpp/logging/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <type_traits>

namespace
{
// libavcodec writes its messages through the process's log callback, which belongs to the
// host when we are a plug-in: a damaged packet would print on the host's terminal or in
// its log. Shifting the level of everything our decoder context says below the most
// verbose level keeps it out of every output that honours levels, without touching the
// callback or the level of the process. A refused packet comes back to us as a failed
// decode, which the stream's owner counts and logs in its own words.
constexpr int logLevelOffset = AV_LOG_MAX_OFFSET;
static_assert(AV_LOG_FATAL + logLevelOffset > AV_LOG_TRACE);

// libavcodec takes the 24-byte configuration inside an atom header: size 36, "alac",
// version and flags 0.
constexpr std::size_t atomHeaderSize = 12;
constexpr std::size_t extradataSize = atomHeaderSize + ALACSpecificConfig::serialisedSize;

// Element tags of an ALAC frame.
constexpr std::uint32_t singleChannelElement = 0;
constexpr std::uint32_t channelPairElement = 1;
constexpr std::uint32_t endElement = 7;

// Room behind a packet for an END element that spills into one more byte.
constexpr std::size_t endRoom = 1;

// Reads `count` bits (at most 32) from bit `position` on, most significant first. The
// caller checks that they lie within the data.
std::uint32_t bitsAt(const std::uint8_t* data, std::size_t position, int count) noexcept
{
    // At most five bytes hold the bits; read only those.
    const auto skip = position % 8;
    const auto bytes = (skip + static_cast<std::size_t>(count) + 7) / 8;
    std::uint64_t window = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        window = window << 8 | data[position / 8 + i];
    window >>= bytes * 8 - skip - static_cast<std::size_t>(count);
    return static_cast<std::uint32_t>(window & ((std::uint64_t { 1 } << count) - 1));
}

// Some senders (PulseAudio's and PipeWire's RAOP sinks) store samples verbatim and leave
// out the END element that closes a frame; libavcodec refuses such a frame ("no end tag
// found"). A verbatim element's length follows from its header alone, so the END element
// can be written right behind it, into the padding bits and the zeroed byte after the
// frame. Frames of any other shape, and frames that end properly, are left as they are.
// Returns the frame's size afterwards.
std::size_t withEndElement(std::uint8_t* data, std::size_t size, int channels, std::uint32_t frameLength) noexcept
{
    // Element tag (3 bits), instance (4), unused (12), frame count present (1), shifted-out
    // bytes (2), verbatim (1); then the frame count (32) when present.
    constexpr std::size_t headerBits = 23;
    const auto bits = size * 8;
    if (bits < headerBits || bitsAt(data, 0, 3) != (channels == 2 ? channelPairElement : singleChannelElement)
        || bitsAt(data, 22, 1) != 1)
        return size;

    auto position = headerBits;
    std::uint64_t frames = frameLength;
    if (bitsAt(data, 19, 1) == 1)
    {
        if (bits < position + 32)
            return size;
        frames = bitsAt(data, position, 32);
        position += 32;
    }
    if (frames == 0 || frames > frameLength)
        return size;
    // Verbatim samples are 16 bits each, whatever the shifted-out bytes say.
    position += static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels) * 16;
    if (position > bits)
        return size;
    const auto left = bits - position;
    if ((left >= 3 && bitsAt(data, position, 3) == endElement) || left >= 8)
        return size; // complete, or more than padding follows: libavcodec decides

    for (int i = 0; i < 3; ++i, ++position)
        data[position / 8] |= static_cast<std::uint8_t>(0x80u >> (position % 8));
    return (position + 7) / 8;
}
} // namespace

AlacDecoder::AlacDecoder() : packetBuffer(maxPacketBytes + endRoom + AV_INPUT_BUFFER_PADDING_SIZE, 0)
{
}

AlacDecoder::~AlacDecoder()
{
    reset();
}

void AlacDecoder::reset() noexcept
{
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    channels = 0;
    frameLength = 0;
}

bool AlacDecoder::init(const ALACSpecificConfig& config)
{
    if (config.compatibleVersion != 0)
    {
        LOG_ERROR("ALAC configuration refused: compatible version {}", config.compatibleVersion);
        return false;
    }
    if (config.frameLength < 1 || config.frameLength > maxFrameLength)
    {
        LOG_ERROR("ALAC configuration refused: frame length {} outside 1..{}", config.frameLength, maxFrameLength);
        return false;
    }
    if (config.bitDepth != 16 || config.numChannels < 1 || config.numChannels > 2)
    {
        LOG_ERROR("ALAC configuration refused: {} bits, {} channels (16-bit mono or stereo only)", config.bitDepth,
                  config.numChannels);
        return false;
    }

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ALAC);
    if (codec == nullptr)
    {
        LOG_ERROR("libavcodec has no ALAC decoder");
        return false;
    }

    AVCodecContext* newContext = avcodec_alloc_context3(codec);
    AVPacket* newPacket = av_packet_alloc();
    AVFrame* newFrame = av_frame_alloc();
    auto discard = [&] {
        av_frame_free(&newFrame);
        av_packet_free(&newPacket);
        avcodec_free_context(&newContext);
    };
    if (newContext == nullptr || newPacket == nullptr || newFrame == nullptr)
    {
        LOG_ERROR("Out of memory for the ALAC decoder");
        discard();
        return false;
    }

    newContext->extradata = static_cast<std::uint8_t*>(av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (newContext->extradata == nullptr)
    {
        LOG_ERROR("Out of memory for the ALAC decoder");
        discard();
        return false;
    }
    const std::uint8_t atomHeader[atomHeaderSize] = { 0, 0, 0, extradataSize, 'a', 'l', 'a', 'c', 0, 0, 0, 0 };
    std::memcpy(newContext->extradata, atomHeader, atomHeaderSize);
    const auto cookie = config.toBytes();
    std::memcpy(newContext->extradata + atomHeaderSize, cookie.data(), cookie.size());
    newContext->extradata_size = static_cast<int>(extradataSize);
    // Frame threading would hold packets back; one packet in must give its frame out.
    newContext->thread_count = 1;
    newContext->log_level_offset = logLevelOffset;

    if (const int status = avcodec_open2(newContext, codec, nullptr); status < 0)
    {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(status, reason, sizeof(reason));
        LOG_ERROR("libavcodec refused the ALAC configuration: {}", reason);
        discard();
        return false;
    }

    reset();
    context = newContext;
    packet = newPacket;
    frame = newFrame;
    channels = config.numChannels;
    frameLength = config.frameLength;
    return true;
}

bool AlacDecoder::decode(const std::uint8_t* data, std::size_t size, std::int16_t* out, std::size_t maxFrames,
                         std::size_t& frames)
{
    frames = 0;
    if (data == nullptr || size > maxPacketBytes)
        return false;
    if (size > 0)
        std::memcpy(packetBuffer.data(), data, size);
    return decodeInput(size, out, maxFrames, frames);
}

bool AlacDecoder::decodeInput(std::size_t size, std::int16_t* out, std::size_t maxFrames, std::size_t& frames)
{
    return decodeInputAs(size, out, maxFrames, frames);
}

bool AlacDecoder::decodeInput(std::size_t size, float* out, std::size_t maxFrames, std::size_t& frames)
{
    return decodeInputAs(size, out, maxFrames, frames);
}

namespace
{
// The decoder's planar output, interleaved and converted in one pass. The planes and the
// output never overlap (libavcodec owns the planes), which lets the compiler vectorise.
template <typename Sample>
void interleave(const std::int16_t* __restrict left, const std::int16_t* __restrict right, Sample* __restrict out,
                std::size_t frames) noexcept
{
    if constexpr (std::is_same_v<Sample, float>)
    {
        constexpr float scale = 1.0f / 32768.0f; // a power of two: the same as dividing, exactly
        for (std::size_t i = 0; i < frames; ++i)
        {
            out[2 * i] = static_cast<float>(left[i]) * scale;
            out[2 * i + 1] = static_cast<float>(right[i]) * scale;
        }
    }
    else
    {
        for (std::size_t i = 0; i < frames; ++i)
        {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
    }
}

template <typename Sample>
void copyMono(const std::int16_t* __restrict plane, Sample* __restrict out, std::size_t frames) noexcept
{
    for (std::size_t i = 0; i < frames; ++i)
    {
        if constexpr (std::is_same_v<Sample, float>)
            out[i] = static_cast<float>(plane[i]) * (1.0f / 32768.0f);
        else
            out[i] = plane[i];
    }
}
} // namespace

template <typename Sample>
bool AlacDecoder::decodeInputAs(std::size_t size, Sample* out, std::size_t maxFrames, std::size_t& frames)
{
    frames = 0;
    if (context == nullptr || out == nullptr || size == 0 || size > maxPacketBytes)
        return false;

    auto* data = packetBuffer.data();
    std::memset(data + size, 0, endRoom + AV_INPUT_BUFFER_PADDING_SIZE);
    size = withEndElement(data, size, channels, frameLength);
    packet->data = data;
    packet->size = static_cast<int>(size);

    const int sent = avcodec_send_packet(context, packet);
    packet->data = nullptr;
    packet->size = 0;
    if (sent < 0 || avcodec_receive_frame(context, frame) < 0)
        return false;

    const auto produced = static_cast<std::size_t>(frame->nb_samples);
    const bool usable = frame->format == AV_SAMPLE_FMT_S16P && frame->ch_layout.nb_channels == channels
                        && produced <= maxFrames;
    if (usable)
    {
        const auto* left = reinterpret_cast<const std::int16_t*>(frame->extended_data[0]);
        if (channels == 2)
            interleave(left, reinterpret_cast<const std::int16_t*>(frame->extended_data[1]), out, produced);
        else
            copyMono(left, out, produced);
        frames = produced;
    }
    av_frame_unref(frame);
    return usable;
}

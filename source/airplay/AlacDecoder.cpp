#include "airplay/AlacDecoder.h"

#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LogText.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

namespace
{
// libavcodec reports through a process-wide callback. Its warnings and errors go to our
// log, at most a few lines a second: a stream of damaged packets must not flood it.
constexpr int maxLibavLinesPerSecond = 5;

void logFromLibav(void* avClass, int level, const char* format, va_list args)
{
    if (level > AV_LOG_WARNING)
        return;

    static std::mutex mutex;
    static std::chrono::steady_clock::time_point windowStart;
    static int linesInWindow = 0;
    static int suppressed = 0;

    char line[512];
    int printPrefix = 1;
    av_log_format_line2(avClass, level, format, args, line, sizeof(line), &printPrefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return;

    int suppressedBefore = 0;
    {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        if (now - windowStart >= std::chrono::seconds(1))
        {
            windowStart = now;
            linesInWindow = 0;
            suppressedBefore = suppressed;
            suppressed = 0;
        }
        if (++linesInWindow > maxLibavLinesPerSecond)
        {
            ++suppressed;
            return;
        }
    }

    if (suppressedBefore > 0)
        LOG_WARN("libavcodec: {} more lines suppressed", suppressedBefore);
    if (level <= AV_LOG_ERROR)
        LOG_ERROR("libavcodec: {}", qsl::escapeForLog(text));
    else
        LOG_WARN("libavcodec: {}", qsl::escapeForLog(text));
}

// libavcodec takes the 24-byte configuration inside an atom header: size 36, "alac",
// version and flags 0.
constexpr std::size_t atomHeaderSize = 12;
constexpr std::size_t extradataSize = atomHeaderSize + ALACSpecificConfig::serialisedSize;
} // namespace

AlacDecoder::AlacDecoder() : packetBuffer(maxPacketBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0)
{
    static std::once_flag logRouted;
    std::call_once(logRouted, [] { av_log_set_callback(logFromLibav); });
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
    return true;
}

bool AlacDecoder::decode(const std::uint8_t* data, std::size_t size, std::int16_t* out, std::size_t maxFrames,
                         std::size_t& frames)
{
    frames = 0;
    if (context == nullptr || data == nullptr || out == nullptr || size == 0 || size > maxPacketBytes)
        return false;

    std::memcpy(packetBuffer.data(), data, size);
    std::memset(packetBuffer.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = packetBuffer.data();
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
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* plane = reinterpret_cast<const std::int16_t*>(frame->extended_data[ch]);
            for (std::size_t i = 0; i < produced; ++i)
                out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)] = plane[i];
        }
        frames = produced;
    }
    av_frame_unref(frame);
    return usable;
}

/*
 * Produces what a receiver test feeds in: ALAC frames, either with hand-written verbatim bits or
 * encoded by libavcodec; AES-128-CBC encryption of their whole 16-byte blocks; and RTP audio,
 * retransmission and sync packets. The test signals depend only on the RTP timestamp, so the
 * samples a frame should hold can be recomputed from its timestamp alone. RtpTestStream ties these
 * together: for a timestamp it asks the signal for one frame of samples, builds a frame of the
 * chosen kind and encrypts it with the stream's key and IV.
 */
#include "support/rtp/RtpPacketBuilder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tandrel::test
{
namespace
{
// Writes bits most significant first, as ALAC frames are laid out.
class BitWriter
{
public:
    // Writes from bit bits-1 down to bit 0. A zero byte is appended whenever the used count
    // reaches a byte boundary, and set bits are ORed in from the top. For example, put(5, 3) on an
    // empty writer gives the single byte 0xA0.
    void put(std::uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
        {
            if (used % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1u)
                bytes.back() |= static_cast<std::uint8_t>(0x80u >> (used % 8));
            ++used;
        }
    }
    // Moves the bytes out; the low bits of the last byte are left as zero padding.
    Bytes take() { return std::move(bytes); }

private:
    Bytes bytes;
    std::size_t used = 0;
};

// Writes the low `bytes` bytes of value, most significant first, so 0x1234 with 2 gives 12 34.
void putBigEndian(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
} // namespace

// Always stereo, 16-bit and 44,100 Hz; only the frame length comes from the caller.
ALACSpecificConfig makeAlacConfig(std::uint32_t frameLength)
{
    ALACSpecificConfig config;
    config.frameLength = frameLength;
    config.compatibleVersion = 0;
    config.bitDepth = 16;
    config.pb = 40;
    config.mb = 10;
    config.kb = 14;
    config.numChannels = 2;
    config.maxRun = 255;
    config.maxFrameBytes = 0;
    config.avgBitRate = 0;
    config.sampleRate = 44100;
    return config;
}

Bytes makeUncompressedAlacFrame(const std::vector<std::int16_t>& interleaved, int channels, std::uint32_t frameLength)
{
    // Frames are the interleaved samples divided by the channels. For example, 700 stereo samples
    // give 350 frames; with frameLength 352 that is partial, so the count 350 is written in 32
    // bits.
    const auto frames = static_cast<std::uint32_t>(interleaved.size() / static_cast<std::size_t>(channels));
    const bool partial = frames != frameLength;
    BitWriter bits;
    bits.put(channels == 2 ? 1 : 0, 3); // element: channel pair or single channel
    bits.put(0, 4);                     // element instance
    bits.put(0, 12);                    // unused
    bits.put(partial ? 1 : 0, 1);       // frame count follows
    bits.put(0, 2);                     // no shifted-out bytes
    bits.put(1, 1);                     // not compressed: samples stored verbatim
    if (partial)
        bits.put(frames, 32);
    // Each sample is written as its 16-bit two's complement through the unsigned cast, so -1
    // becomes FFFF.
    for (auto sample : interleaved)
        bits.put(static_cast<std::uint16_t>(sample), 16);
    bits.put(7, 3); // end of frame
    return bits.take();
}

// Like the verbatim frame, but it always carries an explicit frame count and has no end element
// after the last sample.
Bytes makeVerbatimFrameWithoutEnd(const std::vector<std::int16_t>& interleaved, int channels)
{
    BitWriter bits;
    bits.put(channels == 2 ? 1 : 0, 3); // element: channel pair or single channel
    bits.put(0, 4);                     // element instance
    bits.put(0, 12);                    // unused
    bits.put(1, 1);                     // frame count follows, always
    bits.put(0, 2);                     // no shifted-out bytes
    bits.put(1, 1);                     // not compressed
    bits.put(static_cast<std::uint32_t>(interleaved.size() / static_cast<std::size_t>(channels)), 32);
    for (auto sample : interleaved)
        bits.put(static_cast<std::uint16_t>(sample), 16);
    return bits.take(); // no END element: the frame stops after the samples
}

// Owns the libavcodec objects. The libav free functions accept pointers that are still null, so a
// constructor that throws partway frees whatever it had made.
struct AlacTestEncoder::Codec
{
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int channels = 0;

    ~Codec()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

// Takes planar 16-bit input with the default layout for the channel count; throws when libavcodec
// has no ALAC encoder or cannot open it.
AlacTestEncoder::AlacTestEncoder(int channels, int sampleRate) : codec(std::make_unique<Codec>())
{
    const AVCodec* alac = avcodec_find_encoder(AV_CODEC_ID_ALAC);
    if (alac == nullptr)
        throw std::runtime_error("libavcodec has no ALAC encoder");
    codec->channels = channels;
    codec->context = avcodec_alloc_context3(alac);
    codec->context->sample_rate = sampleRate;
    codec->context->sample_fmt = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&codec->context->ch_layout, channels);
    if (avcodec_open2(codec->context, alac, nullptr) < 0)
        throw std::runtime_error("cannot open libavcodec's ALAC encoder");
    // The frame and packet are made once and reused by every encode call.
    codec->frame = av_frame_alloc();
    codec->packet = av_packet_alloc();
}

AlacTestEncoder::~AlacTestEncoder() = default;

Bytes AlacTestEncoder::encode(const std::vector<std::int16_t>& interleaved)
{
    // The encoder's nominal frame is 4,096 samples; shorter frames carry their own count.
    AVFrame* frame = codec->frame;
    // Unref drops the last call's buffers before new ones are allocated for this call's sample
    // count.
    av_frame_unref(frame);
    frame->nb_samples = static_cast<int>(interleaved.size() / static_cast<std::size_t>(codec->channels));
    frame->format = AV_SAMPLE_FMT_S16P;
    av_channel_layout_copy(&frame->ch_layout, &codec->context->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0)
        throw std::runtime_error("cannot allocate an encoder frame");
    // De-interleaves: sample i of channel ch sits at i * channels + ch, so in stereo the right
    // sample of frame 3 is at index 7.
    for (int ch = 0; ch < codec->channels; ++ch)
    {
        auto* plane = reinterpret_cast<std::int16_t*>(frame->data[ch]);
        for (int i = 0; i < frame->nb_samples; ++i)
            plane[i] = interleaved[static_cast<std::size_t>(i * codec->channels + ch)];
    }
    // Expects a packet straight after each frame; if the encoder holds one back, receiving fails
    // and this throws.
    if (avcodec_send_frame(codec->context, frame) < 0 || avcodec_receive_packet(codec->context, codec->packet) < 0)
        throw std::runtime_error("libavcodec's ALAC encoder refused a frame");
    Bytes encoded(codec->packet->data, codec->packet->data + codec->packet->size);
    av_packet_unref(codec->packet);
    return encoded;
}

// Only whole 16-byte blocks are encrypted and the remainder stays plain. For example, a 100-byte
// payload has 96 bytes encrypted and 4 left as they are; under 16 bytes it is returned unchanged.
Bytes encryptPayload(const Bytes& payload, const AesBlock& key, const AesBlock& iv)
{
    Bytes out = payload;
    const auto aligned = payload.size() / 16 * 16;
    if (aligned == 0)
        return out;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int produced = 0;
    // With padding off, the output is exactly the aligned length and no extra block is written
    // over the plain tail.
    const bool ok = EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1
                    && EVP_CIPHER_CTX_set_padding(context, 0) == 1
                    && EVP_EncryptUpdate(context, out.data(), &produced, payload.data(), static_cast<int>(aligned)) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok || static_cast<std::size_t>(produced) != aligned)
        throw std::runtime_error("AES-CBC encryption failed");
    return out;
}

Bytes makeRtpPacket(std::uint8_t payloadType, bool marker, std::uint16_t seq, std::uint32_t ts, const Bytes& payload)
{
    // 0x80 is RTP version 2 with no padding, extension or CSRCs; the second byte holds the marker
    // bit above a 7-bit payload type, making a 12-byte header.
    Bytes packet { 0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F)) };
    putBigEndian(packet, seq, 2);
    putBigEndian(packet, ts, 4);
    putBigEndian(packet, 0x12345678, 4); // SSRC
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes makeAudioPacket(std::uint16_t seq, std::uint32_t ts, const Bytes& payload, bool marker)
{
    return makeRtpPacket(0x60, marker, seq, ts, payload);
}

Bytes makeRetransmittedAudioPacket(std::uint16_t seq, std::uint32_t ts, const Bytes& payload)
{
    // Two header bytes and a 16-bit field of 1 form a 4-byte prefix, followed by the whole inner
    // audio packet, its own RTP header included.
    Bytes packet { 0x80, 0xD6 };
    putBigEndian(packet, 1, 2);
    const auto inner = makeAudioPacket(seq, ts, payload);
    packet.insert(packet.end(), inner.begin(), inner.end());
    return packet;
}

Bytes makeSyncPacket(std::uint32_t ts)
{
    // A fixed 20-byte packet: four header bytes, then four big-endian 32-bit fields.
    Bytes packet { 0x80, 0xD4, 0x00, 0x07 };
    putBigEndian(packet, ts, 4);          // RTP timestamp now playing
    putBigEndian(packet, 0x83AA7E80, 4);  // NTP seconds
    putBigEndian(packet, 0, 4);           // NTP fraction
    // Unsigned addition wraps as RTP time does; for example, ts 1000 gives 78175.
    putBigEndian(packet, ts + 77175u, 4); // next timestamp (ts + latency)
    return packet;
}

std::vector<std::int16_t> makeSignal(std::uint64_t ts, std::size_t frames)
{
    std::vector<std::int16_t> samples;
    samples.reserve(frames * 2);
    for (std::uint64_t t = ts; t < ts + frames; ++t)
    {
        // The phase repeats every 44,100 frames of the 32-bit timestamp, so t = 44100 gives the
        // same samples as t = 0.
        const auto phase = static_cast<double>(static_cast<std::uint32_t>(t) % 44100); // as RTP time wraps
        // The left channel peaks at 9000 and the right at 7000, both well inside 16 bits.
        samples.push_back(static_cast<std::int16_t>(std::lround(9000.0 * std::sin(phase * 0.0313))));
        samples.push_back(static_cast<std::int16_t>(std::lround(7000.0 * std::sin(phase * 0.0171 + 1.0))));
    }
    return samples;
}

std::vector<std::int16_t> makeBroadbandSignal(std::uint64_t ts, std::size_t frames)
{
    // Partials spread over the audible band, each with its own level and a slow vibrato,
    // plus white noise from a hash of the timestamp: every frame still depends only on
    // its timestamp.
    constexpr int partials = 24;
    std::vector<std::int16_t> samples;
    samples.reserve(frames * 2);
    for (std::uint64_t t = ts; t < ts + frames; ++t)
    {
        // Time in seconds is taken from the 32-bit timestamp, so this signal also follows RTP
        // wrap-around.
        const auto time = static_cast<double>(static_cast<std::uint32_t>(t)) / 44100.0;
        for (int channel = 0; channel < 2; ++channel)
        {
            double value = 0.0;
            for (int p = 0; p < partials; ++p)
            {
                // Partial frequencies rise by a factor of 1.37 from 55 Hz, with a vibrato of 0.2
                // %; levels fall from 2200 for the first partial to about 326 for the last.
                const double frequency = 55.0 * std::pow(1.37, p) * (1.0 + 0.002 * std::sin(time * (1.1 + p)));
                value += (2200.0 / (1.0 + 0.25 * p)) * std::sin(6.283185307179586 * frequency * time + p + channel);
            }
            // Multiply and xor-shift steps mix the timestamp and the channel into one 64-bit
            // value, so the noise of each sample depends only on t and the channel.
            std::uint64_t hash = (t << 1 | static_cast<std::uint64_t>(channel)) * 0x9E3779B97F4A7C15ull;
            hash ^= hash >> 29;
            hash *= 0xBF58476D1CE4E5B9ull;
            hash ^= hash >> 32;
            // hash % 2401 - 1200 adds noise between -1200 and 1200.
            value += static_cast<double>(static_cast<std::int64_t>(hash % 2401) - 1200);
            samples.push_back(static_cast<std::int16_t>(std::clamp(std::lround(value), -32768l, 32767l)));
        }
    }
    return samples;
}

// An ALAC encoder is made only for the encoded kind; for the verbatim kinds the encoder stays null
// and is never used.
RtpTestStream::RtpTestStream(const AesBlock& key_, const AesBlock& iv_, const ALACSpecificConfig& config_,
                             AlacFrameKind kind_, SignalFunction signal_)
    : key(key_), iv(iv_), config(config_), kind(kind_), signal(signal_),
      encoder(kind_ == AlacFrameKind::encoded
                  ? std::make_unique<AlacTestEncoder>(config_.numChannels, static_cast<int>(config_.sampleRate))
                  : nullptr)
{
}

RtpTestStream::~RtpTestStream() = default;

Bytes RtpTestStream::frameAt(std::uint32_t ts)
{
    // The signal always yields config.frameLength frames, so a verbatim frame is full and leaves
    // out its count.
    const auto samples = signal(ts, config.frameLength);
    switch (kind)
    {
    case AlacFrameKind::encoded: return encoder->encode(samples);
    case AlacFrameKind::verbatim: return makeUncompressedAlacFrame(samples, config.numChannels, config.frameLength);
    case AlacFrameKind::verbatimWithoutEnd: return makeVerbatimFrameWithoutEnd(samples, config.numChannels);
    }
    // Reached only by a kind outside the three cases, which gets an empty frame.
    return {};
}

Bytes RtpTestStream::payloadAt(std::uint32_t ts)
{
    // Every packet uses the same key and IV, so each frame starts CBC afresh.
    return encryptPayload(frameAt(ts), key, iv);
}
} // namespace tandrel::test

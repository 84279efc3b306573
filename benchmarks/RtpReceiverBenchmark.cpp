// What one audio packet costs the receive thread: header, address check, timestamp
// unwrapping, AES-CBC decryption, ALAC decoding, float conversion, FIFO write and the gap
// check; beside a baseline that runs only OpenSSL's AES-CBC and libavcodec's decoder on
// the same packets. Each runs on several packet sets, because where the time goes depends
// on the frames: a well compressed signal leaves almost all of it to the decoder, while
// verbatim frames leave it to everything around the decoder.
//
// scripts/benchmark-receive-path runs both, pinned and repeated, and prints the ratio per set.

#include "airplay/RtpReceiver.h"

#include "support/rtp/RtpPacketBuilder.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{
using namespace tandrel::test;

const AesBlock key { 0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C };
const AesBlock iv { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F };
constexpr std::uint32_t frames = 352;
constexpr int distinctPackets = 256;

struct PacketSet
{
    const char* name;
    AlacFrameKind kind;
    SignalFunction signal;
};

// Indexed by the benchmarks' argument.
const PacketSet packetSets[] = {
    { "two sines, encoded (~450 B)", AlacFrameKind::encoded, makeSignal },
    { "broadband, encoded (~1,150 B)", AlacFrameKind::encoded, makeBroadbandSignal },
    { "verbatim, no END (1,415 B)", AlacFrameKind::verbatimWithoutEnd, makeBroadbandSignal },
    { "verbatim, END (1,412 B)", AlacFrameKind::verbatim, makeBroadbandSignal },
};

// Audio packets of a steadily changing signal; the benchmarks cycle through them,
// rewriting sequence number and timestamp so the stream runs on.
std::vector<Bytes> makePackets(const PacketSet& set)
{
    RtpTestStream stream(key, iv, makeAlacConfig(frames), set.kind, set.signal);
    std::vector<Bytes> packets;
    for (int i = 0; i < distinctPackets; ++i)
        packets.push_back(stream.audioPacket(static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i) * frames));
    return packets;
}

void describe(benchmark::State& state, const PacketSet& set, const std::vector<Bytes>& packets)
{
    std::size_t bytes = 0;
    for (const auto& packet : packets)
        bytes += packet.size() - 12;
    state.SetLabel(set.name);
    state.counters["payload bytes"] = static_cast<double>(bytes) / static_cast<double>(packets.size());
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// An instruction count (valgrind) needs a known number of packets: TANDREL_BENCHMARK_ITERATIONS
// fixes it for every benchmark here.
void fixIterations(benchmark::internal::Benchmark* benchmark)
{
    if (const char* value = std::getenv("TANDREL_BENCHMARK_ITERATIONS"); value != nullptr && std::atoll(value) > 0)
        benchmark->Iterations(std::atoll(value));
}

void stamp(Bytes& packet, std::uint64_t index)
{
    const auto seq = static_cast<std::uint16_t>(index);
    const auto ts = static_cast<std::uint32_t>(index * frames);
    packet[2] = static_cast<std::uint8_t>(seq >> 8);
    packet[3] = static_cast<std::uint8_t>(seq);
    for (int i = 0; i < 4; ++i)
        packet[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
}

void BM_RtpReceiverPacketPath(benchmark::State& state)
{
    const auto& set = packetSets[state.range(0)];
    auto packets = makePackets(set);
    asio::io_context io;
    RtpReceiver receiver(io);
    if (!receiver.setStreamParameters({ iv.data(), iv.size() }, { key.data(), key.size() }, makeAlacConfig(frames)))
        throw std::runtime_error("configuration refused");
    auto& fifo = receiver.getSampleFifo();
    std::vector<float> drain(SampleFifo::capacityFrames * 2);
    const asio::ip::udp::endpoint source(asio::ip::make_address("127.0.0.1"), 6001);

    std::uint64_t index = 0;
    for (auto _ : state)
    {
        auto& packet = packets[index % distinctPackets];
        stamp(packet, index++);
        receiver.handleDatagram(packet.data(), packet.size(), source);
        // Play what is queued now and then, as the audio thread would, so the FIFO never
        // overflows (an overflow restarts the queue, which is not the path measured).
        if (fifo.getWritePosition() - fifo.getReadPosition() > SampleFifo::capacityFrames - 4 * frames)
        {
            state.PauseTiming();
            const auto queued = fifo.getWritePosition() - fifo.getReadPosition();
            fifo.read(drain.data(), queued - SampleFifo::prebufferFrames, nullptr);
            state.ResumeTiming();
        }
    }
    if (fifo.getWritePosition() == fifo.getReadPosition() && state.iterations() > 0)
        state.SkipWithError("no packet was queued: the receiver refused the set");
    describe(state, set, packets);
}
BENCHMARK(BM_RtpReceiverPacketPath)->DenseRange(0, std::size(packetSets) - 1)->Apply(fixIterations);

// The least any receiver has to do with these packets: decrypt each into a padded buffer
// and hand it to libavcodec. A frame without an END element gets one written behind its
// samples, at the position its fixed layout gives, because libavcodec refuses it otherwise.
class Baseline
{
public:
    explicit Baseline(bool appendEnd_) : appendEnd(appendEnd_), decrypted(2048 + AV_INPUT_BUFFER_PADDING_SIZE, 0)
    {
        EVP_DecryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(cipher, 0);
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ALAC);
        context = avcodec_alloc_context3(codec);
        const auto cookie = makeAlacConfig(frames).toBytes();
        context->extradata = static_cast<std::uint8_t*>(av_mallocz(36 + AV_INPUT_BUFFER_PADDING_SIZE));
        const std::uint8_t atom[12] = { 0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0 };
        std::memcpy(context->extradata, atom, 12);
        std::memcpy(context->extradata + 12, cookie.data(), cookie.size());
        context->extradata_size = 36;
        context->thread_count = 1;
        if (avcodec_open2(context, codec, nullptr) < 0)
            throw std::runtime_error("decoder refused the configuration");
    }

    ~Baseline()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        EVP_CIPHER_CTX_free(cipher);
    }

    // Out of line, so that an instruction count can collect exactly this (see the script).
    [[gnu::noinline]] void decodePacket(const Bytes& datagram)
    {
        const auto* payload = datagram.data() + 12;
        auto size = datagram.size() - 12;
        const auto aligned = size / 16 * 16;
        int produced = 0;
        EVP_DecryptInit_ex(cipher, nullptr, nullptr, nullptr, iv.data());
        EVP_DecryptUpdate(cipher, decrypted.data(), &produced, payload, static_cast<int>(aligned));
        std::memcpy(decrypted.data() + aligned, payload + aligned, size - aligned);
        std::memset(decrypted.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        if (appendEnd)
        {
            // Bit 11,319 is the last (padding) bit of byte 1,414: END spans into byte 1,415.
            decrypted[endBit / 8] |= static_cast<std::uint8_t>(0xFFu >> (endBit % 8));
            decrypted[endBit / 8 + 1] = 0xC0;
            size = endBit / 8 + 2;
        }
        packet->data = decrypted.data();
        packet->size = static_cast<int>(size);
        const bool decoded = avcodec_send_packet(context, packet) >= 0 && avcodec_receive_frame(context, frame) >= 0;
        packet->data = nullptr;
        packet->size = 0;
        if (!decoded)
            throw std::runtime_error("decoding failed");
        benchmark::DoNotOptimize(frame->extended_data[0][0]);
        av_frame_unref(frame);
    }

private:
    // Header (23 bits), frame count (32), samples (352 x 2 x 16): the END element's place.
    static constexpr std::size_t endBit = 23 + 32 + frames * 2 * 16;
    const bool appendEnd;
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> decrypted;
};

void BM_BaselineAesAndLibavcodec(benchmark::State& state)
{
    const auto& set = packetSets[state.range(0)];
    const auto packets = makePackets(set);
    Baseline baseline(set.kind == AlacFrameKind::verbatimWithoutEnd);
    std::uint64_t index = 0;
    for (auto _ : state)
        baseline.decodePacket(packets[index++ % distinctPackets]);
    describe(state, set, packets);
}
BENCHMARK(BM_BaselineAesAndLibavcodec)->DenseRange(0, std::size(packetSets) - 1)->Apply(fixIterations);
} // namespace

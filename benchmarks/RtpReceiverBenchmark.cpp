// What one audio packet costs the receive thread: header, address check, timestamp
// unwrapping, AES-CBC decryption, ALAC decoding, float conversion, FIFO write and the gap
// check, on realistic libavcodec-encoded 352-frame stereo packets; beside a baseline that
// runs only OpenSSL's AES-CBC and libavcodec's decoder on the same packets.

#include "airplay/RtpReceiver.h"

#include "support/rtp/RtpPacketBuilder.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <openssl/evp.h>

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

// Audio packets of a second-long, steadily changing signal; the benchmarks cycle through
// them, rewriting sequence number and timestamp so the stream runs on.
std::vector<Bytes> makePackets()
{
    RtpTestStream stream(key, iv);
    std::vector<Bytes> packets;
    for (int i = 0; i < distinctPackets; ++i)
        packets.push_back(stream.audioPacket(static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i) * frames));
    return packets;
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
    auto packets = makePackets();
    asio::io_context io;
    RtpReceiver receiver(io);
    if (!receiver.setStreamParameters({ iv.data(), iv.size() }, { key.data(), key.size() }, makeAlacConfig()))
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
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtpReceiverPacketPath);

void BM_BaselineAesAndLibavcodec(benchmark::State& state)
{
    const auto packets = makePackets();
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(cipher, 0);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ALAC);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    const auto cookie = makeAlacConfig().toBytes();
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(36 + AV_INPUT_BUFFER_PADDING_SIZE));
    const std::uint8_t atom[12] = { 0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0 };
    std::memcpy(context->extradata, atom, 12);
    std::memcpy(context->extradata + 12, cookie.data(), cookie.size());
    context->extradata_size = 36;
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) < 0)
        throw std::runtime_error("decoder refused the configuration");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> decrypted(2048 + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    std::uint64_t index = 0;
    for (auto _ : state)
    {
        const auto& datagram = packets[index++ % distinctPackets];
        const auto* payload = datagram.data() + 12;
        const auto size = datagram.size() - 12;
        const auto aligned = size / 16 * 16;
        int produced = 0;
        EVP_DecryptInit_ex(cipher, nullptr, nullptr, nullptr, iv.data());
        EVP_DecryptUpdate(cipher, decrypted.data(), &produced, payload, static_cast<int>(aligned));
        std::memcpy(decrypted.data() + aligned, payload + aligned, size - aligned);
        std::memset(decrypted.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        packet->data = decrypted.data();
        packet->size = static_cast<int>(size);
        if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, frame) < 0)
            throw std::runtime_error("decoding failed");
        benchmark::DoNotOptimize(frame->extended_data[0][0]);
        av_frame_unref(frame);
    }
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

    av_frame_free(&frame);
    packet->data = nullptr;
    av_packet_free(&packet);
    avcodec_free_context(&context);
    EVP_CIPHER_CTX_free(cipher);
}
BENCHMARK(BM_BaselineAesAndLibavcodec);
} // namespace

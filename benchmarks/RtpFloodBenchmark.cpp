// How many genuine audio packets a sender loses while a flood of forged retransmissions
// reaches the stream's port from the sender's own address and control port. A real
// receiver on loopback: the sender streams 44,100 Hz audio in packets of 352 frames at the
// real pace (about 125 a second) and a sync packet a second; between them the flood comes in
// bursts every millisecond, of forged retransmissions: bytes that decrypt to no valid frame
// (what a forger without the key sends), or a replayed old packet, which the receiver
// decrypts and decodes in full before it finds it too late to play (the costliest). An
// audio thread pulls
// the output as a device would. Genuine packets lost are what the receiver asked to have
// resent (it asks for every gap in the timeline); the flood rate at which that stays 0 is
// the figure.
//
// Run: build/release/benchmarks/RtpFloodBenchmark (TANDREL_FLOOD_SECONDS: seconds per rate,
// default 3). Every run is one pass of real time per flood rate: not a micro-benchmark, so the
// time column says nothing; the counters do.

#include "airplay/RtpReceiver.h"

#include "support/rtp/RtpPacketBuilder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace tandrel::test;
using Clock = std::chrono::steady_clock;

const AesBlock key { 0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C };
const AesBlock iv { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F };
constexpr std::uint32_t frames = 352;
constexpr auto packetInterval = std::chrono::microseconds(1'000'000 * frames / 44'100);

double secondsPerRate()
{
    const char* value = std::getenv("TANDREL_FLOOD_SECONDS");
    return value != nullptr && std::atof(value) > 0 ? std::atof(value) : 3.0;
}

/** Datagrams the kernel dropped at the receiver's socket because its buffer was full. */
long kernelDrops(unsigned short port)
{
    long drops = 0;
    for (const auto* table : { "/proc/net/udp", "/proc/net/udp6" })
    {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);
        while (std::getline(file, line))
        {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port)
                continue;
            std::string field;
            std::vector<std::string> all;
            while (fields >> field)
                all.push_back(field);
            drops += std::stol(all.back());
        }
    }
    return drops;
}

/** Sums the packet counts of the resend requests that arrived on the control socket. */
long takeResendRequests(asio::ip::udp::socket& control)
{
    long missing = 0;
    std::uint8_t request[64];
    asio::ip::udp::endpoint from;
    asio::error_code error;
    for (;;)
    {
        const auto size = control.receive_from(asio::buffer(request), from, 0, error);
        if (error)
            return missing;
        if (size == 8 && request[1] == 0xD5)
            missing += (request[6] << 8) | request[7];
    }
}

void BM_GenuinePacketsLostUnderFlood(benchmark::State& state)
{
    const auto floodRate = state.range(0);
    const bool replayed = state.range(1) != 0;
    RtpTestStream stream(key, iv, makeAlacConfig(frames), AlacFrameKind::encoded, makeBroadbandSignal);
    const auto loopback = asio::ip::make_address("127.0.0.1");

    for (auto _ : state)
    {
        asio::io_context io;
        RtpReceiver receiver(io);
        asio::ip::udp::socket data(io, { loopback, 0 });
        asio::ip::udp::socket control(io, { loopback, 0 });
        control.non_blocking(true);
        if (!receiver.setStreamParameters({ iv.data(), iv.size() }, { key.data(), key.size() }, makeAlacConfig(frames)))
            throw std::runtime_error("configuration refused");
        receiver.setPeerAddress(loopback);
        receiver.setControlPort(control.local_endpoint().port());
        receiver.prepareToPlay(441, 44'100.0);
        receiver.start();
        receiver.requestReset();
        const asio::ip::udp::endpoint target(loopback, receiver.getPort());
        const auto dropsBefore = kernelDrops(receiver.getPort());

        // The audio device: 441 frames every 10 ms.
        std::atomic<bool> playing { true };
        std::thread audio([&] {
            juce::AudioBuffer<float> block(2, 441);
            auto next = Clock::now();
            while (playing)
            {
                receiver.getNextAudioBlock(juce::AudioSourceChannelInfo(block));
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });

        // At timestamp 0, long played: taken apart, then dropped.
        const auto replay = stream.payloadAt(0);
        Bytes noise(replay.size());
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<std::uint8_t>(i * 151 + 7);
        const auto forged = makeRetransmittedAudioPacket(0, 0, replayed ? replay : noise);
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(secondsPerRate());
        auto nextGenuine = start;
        auto nextSync = start;
        auto nextBurst = start;
        std::uint32_t index = 0;
        long floodSent = 0;
        long lost = 0;
        asio::error_code ignored;
        // A few genuine packets follow the flood, so that a gap at its very end shows too.
        const auto tail = std::chrono::milliseconds(200);
        for (auto now = Clock::now(); now < end + tail; now = Clock::now())
        {
            if (now >= nextSync)
            {
                const auto sync = makeSyncPacket(index * frames);
                control.send_to(asio::buffer(sync), target, 0, ignored);
                nextSync += std::chrono::seconds(1);
            }
            if (now >= nextGenuine)
            {
                const auto packet = stream.audioPacket(static_cast<std::uint16_t>(index), 1000 + index * frames);
                data.send_to(asio::buffer(packet), target, 0, ignored);
                ++index;
                nextGenuine += packetInterval;
            }
            if (now >= nextBurst && now < end)
            {
                // One millisecond's share of the flood at once, as a busy sender's bursts come;
                // never more, so that the genuine packets keep their pace when sending is slow
                // (the rate reached is reported).
                const auto due = static_cast<long>(floodRate * std::chrono::duration<double>(now - start).count());
                for (auto burst = floodRate / 1000 + 1; floodSent < due && burst > 0; ++floodSent, --burst)
                    control.send_to(asio::buffer(forged), target, 0, ignored);
                nextBurst += std::chrono::milliseconds(1);
            }
            lost += takeResendRequests(control);
            std::this_thread::sleep_until(std::min({ nextGenuine, nextSync, now < end ? nextBurst : nextGenuine }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lost += takeResendRequests(control);
        playing = false;
        audio.join();

        state.SetLabel(replayed ? "replayed packets" : "undecodable bytes");
        state.counters["flood/s"] = static_cast<double>(floodSent) / secondsPerRate();
        state.counters["genuine sent"] = index;
        state.counters["genuine lost"] = static_cast<double>(lost);
        state.counters["kernel drops"] = static_cast<double>(kernelDrops(receiver.getPort()) - dropsBefore);
    }
}
BENCHMARK(BM_GenuinePacketsLostUnderFlood)
    ->ArgNames({ "rate", "replayed" })
    ->ArgsProduct({ { 0, 20'000, 40'000, 80'000, 160'000 }, { 0 } })
    ->ArgsProduct({ { 10'000, 20'000, 30'000, 40'000 }, { 1 } })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
} // namespace

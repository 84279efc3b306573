// test-labels: integration realtime

#include "airplay/ServerPlaybackFixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

namespace
{
using namespace tandrel::test;
using namespace std::chrono_literals;

constexpr int numSenders = 16;
constexpr std::size_t framesPerPacket = 352;

// Sender k owns bit k of both channels' 16-bit samples, so the exact sum of all senders
// tells each one's frames apart: the right channel's bit is always set (the sender is
// heard in that frame), the left channel's bit carries a pseudo-random bit of the frame's
// timestamp (which frame it is). At unity gain the mix is exact.
std::int16_t bitOf(int k)
{
    return static_cast<std::int16_t>(k == 15 ? -32768 : 1 << k);
}

bool dataBit(int k, std::uint64_t ts)
{
    auto x = ts * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(k) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    return ((x >> 29) & 1u) != 0;
}

template <int k>
std::vector<std::int16_t> senderSignal(std::uint64_t ts, std::size_t frames)
{
    std::vector<std::int16_t> samples;
    samples.reserve(frames * 2);
    for (auto t = ts; t < ts + frames; ++t)
    {
        samples.push_back(dataBit(k, t) ? bitOf(k) : 0);
        samples.push_back(bitOf(k));
    }
    return samples;
}

template <std::size_t... k>
constexpr std::array<SignalFunction, sizeof...(k)> signalsFor(std::index_sequence<k...>)
{
    return { &senderSignal<static_cast<int>(k)>... };
}
constexpr auto signals = signalsFor(std::make_index_sequence<numSenders>());

std::uint32_t firstTimestampOf(int k)
{
    return 1'000 + static_cast<std::uint32_t>(k) * 1'000'000;
}

// Sixteen senders stream to the real server at once, in real time, for 10 s, while the
// mix is pulled in real time as an audio device would: every stream must be found in the
// mix whole, frame for frame in order (a sender that falls behind may leave silence, but
// nothing it sent may be lost). Streams in real time for about 11 s; ctest runs it alone.
TEST_F(ServerPlaybackFixture, SixteenSendersAreAllHeardWholeInTheMix)
{
    constexpr int blockFrames = 512;
    constexpr int packets = 1'250; // 9.98 s
    constexpr auto packetInterval = std::chrono::microseconds(7'982);
    server->prepareToPlay(blockFrames, 44'100.0);
    server->start();

    std::vector<Sender> streams;
    for (int k = 0; k < numSenders; ++k)
        streams.push_back(connectSender(fmt::format("{:016X}", 0xA0 + k), fmt::format("Sender {}", k),
                                        AlacFrameKind::verbatim, signals[static_cast<std::size_t>(k)],
                                        fmt::format("127.0.0.{}", 10 + k).c_str())); // a computer each
    ASSERT_EQ(server->getNumSessions(), static_cast<std::size_t>(numSenders));

    // The audio device: a block every 11.6 ms, on a thread of its own.
    std::atomic<bool> stopPulling { false };
    left.reserve(14 * 44'100);
    right.reserve(14 * 44'100);
    std::thread device([&] {
        const auto period = std::chrono::microseconds(blockFrames * 1'000'000 / 44'100);
        auto next = std::chrono::steady_clock::now();
        while (!stopPulling)
        {
            pull(blockFrames, blockFrames);
            next += period;
            std::this_thread::sleep_until(next);
        }
    });

    std::atomic<int> finished { 0 };
    std::vector<std::thread> sending;
    for (int k = 0; k < numSenders; ++k)
        sending.emplace_back([&, k] {
            auto& s = streams[static_cast<std::size_t>(k)];
            s.sender->streamAudio(s.port, firstTimestampOf(k), packets, packetInterval);
            ++finished;
        });
    const auto allSent = pumpUntil([&] { return finished == numSenders; }, 60s);
    for (auto& t : sending)
        t.join();
    ASSERT_TRUE(allSent);
    for (auto& s : streams)
    {
        s.sender->answerResendRequests();
        ASSERT_TRUE(s.waitUntilQueued());
    }
    stopPulling = true;
    device.join();
    pull(3 * 44'100, blockFrames); // what is still queued, without waiting for it

    server->reportStreamTrouble();
    std::printf("%zu senders ran dry, %zu overflowed\n", log.count("ran dry"), log.count("overflowed"));

    for (int k = 0; k < numSenders; ++k)
    {
        const auto first = firstTimestampOf(k);
        std::size_t found = 0;
        bool inOrder = true;
        for (std::size_t i = 0; i < left.size() && inOrder; ++i)
        {
            const auto l = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(left[i] * 32768.0f)));
            const auto r = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(right[i] * 32768.0f)));
            if (((r >> k) & 1u) == 0)
                continue; // the sender is not heard in this frame
            inOrder = found < packets * framesPerPacket && (((l >> k) & 1u) != 0) == dataBit(k, first + found);
            found += inOrder ? 1 : 0;
        }
        EXPECT_TRUE(inOrder) << "sender " << k << ": frame " << found << " is not the one that follows";
        EXPECT_EQ(found, packets * framesPerPacket) << "sender " << k << " is not heard whole";
    }
}
} // namespace

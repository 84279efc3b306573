// test-labels: integration asan tsan

#include "airplay/ServerPlaybackFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace
{
using namespace tandrel::test;
using namespace std::chrono_literals;

constexpr std::uint32_t firstTimestamp = 5'000;
constexpr std::size_t framesPerPacket = 352;

/** The frames of the signal that are not silent, in order: a stream that slips behind
    plays silence between them, but none may be missing or out of place. */
std::vector<std::pair<float, float>> soundingFrames(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<std::pair<float, float>> frames;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (left[i] != 0.0f || right[i] != 0.0f)
            frames.emplace_back(left[i], right[i]);
    return frames;
}

std::vector<std::pair<float, float>> soundingFramesSent(std::size_t frames)
{
    const auto signal = makeSignal(firstTimestamp, frames);
    std::vector<float> left, right;
    for (std::size_t i = 0; i < frames; ++i)
    {
        left.push_back(signal[2 * i] / 32768.0f);
        right.push_back(signal[2 * i + 1] / 32768.0f);
    }
    return soundingFrames(left, right);
}

/** Index of the first frame at or after `from` that is not silent; the size when none. */
std::size_t firstSounding(const std::vector<float>& left, const std::vector<float>& right, std::size_t from)
{
    while (from < left.size() && left[from] == 0.0f && right[from] == 0.0f)
        ++from;
    return from;
}

/** Frames heard from `from` on, up to the last one that is not silent before `until`. */
std::size_t heardFrom(const std::vector<float>& left, const std::vector<float>& right, std::size_t from,
                      std::size_t until)
{
    for (auto i = std::min(until, left.size()); i > from; --i)
        if (left[i - 1] != 0.0f || right[i - 1] != 0.0f)
            return i - from;
    return 0;
}

/** Frames from `start` on that equal the signal sent, frame by frame, up to the first that
    differs. */
std::size_t exactlyHeard(const std::vector<float>& left, const std::vector<float>& right, std::size_t start,
                         const std::vector<std::int16_t>& signal)
{
    std::size_t heard = 0;
    while (2 * heard < signal.size() && start + heard < left.size()
           && left[start + heard] == signal[2 * heard] / 32768.0f
           && right[start + heard] == signal[2 * heard + 1] / 32768.0f)
        ++heard;
    return heard;
}

struct EndCase
{
    std::string name;
    int blockFrames;
    int packets;
    bool teardown; // once all of it has played out; else the sender simply stops sending

    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class StreamEnd : public ServerPlaybackFixture, public testing::WithParamInterface<EndCase>
{
};

// The last frames of a stream rarely fill a whole block; they must be heard all the same,
// right after the frames before them, and nothing after them.
TEST_P(StreamEnd, PlaysTheSignalUpToItsLastFrame)
{
    const auto& c = GetParam();
    server->prepareToPlay(c.blockFrames, 44'100.0);
    server->start();
    auto s = connectSender("00000000000000E1", "Ending Sender");
    pull(8'820, c.blockFrames); // the gain ramp settles while nothing is queued
    left.clear();
    right.clear();
    countAudioAllocations = true;

    s.sender->streamAudio(s.port, firstTimestamp, c.packets, 100us);
    ASSERT_TRUE(s.waitUntilQueued());

    const auto frames = static_cast<std::size_t>(c.packets) * framesPerPacket;
    pull(frames + 44'100, c.blockFrames);
    if (c.teardown)
    {
        // A sender that waits before it says stop: it has been heard to its end by then,
        // and the stop takes nothing away.
        ASSERT_TRUE(s.sender->teardown());
        ASSERT_TRUE(pumpUntil([&] { return !s.progress->playing; }, 5s));
        pull(44'100, c.blockFrames);
    }

    std::size_t start = 0;
    while (start < left.size() && left[start] == 0.0f && right[start] == 0.0f)
        ++start;
    ASSERT_LT(start, left.size()) << "nothing heard";
    const auto signal = makeSignal(firstTimestamp, frames);
    std::size_t heard = 0;
    while (heard < frames && start + heard < left.size() && left[start + heard] == signal[2 * heard] / 32768.0f
           && right[start + heard] == signal[2 * heard + 1] / 32768.0f)
        ++heard;
    std::printf("block %d: %zu of %zu frames heard, %zu missing at the end\n", c.blockFrames, heard, frames,
                frames - heard);
    EXPECT_EQ(heard, frames) << "the stream is cut " << frames - heard << " frames before its end";
    for (auto i = start + heard; i < left.size(); ++i)
        ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << "heard after the stream's end, frame " << i - start;
    EXPECT_EQ(allocationsCounted, 0) << "the audio path allocates";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamEnd,
    // 35,200 frames: 384 left over by blocks of 512 and 2,048, 2,432 by 4,096, 200 by 1,000.
    testing::Values(EndCase { "block512", 512, 100, false }, EndCase { "block2048", 2'048, 100, false },
                    EndCase { "block4096", 4'096, 100, false }, EndCase { "block1000", 1'000, 100, false },
                    // 17,600 frames, fewer than the pre-buffer holds back.
                    EndCase { "shortStreamTornDownLater", 512, 50, true },
                    EndCase { "tornDownLater", 4'096, 100, true }),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

struct StopCase
{
    std::string name;
    double rate;
    int packets;              // sent as fast as the socket takes them
    std::size_t playedBefore; // frames pulled between the last packet and the TEARDOWN

    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StreamStop : public ServerPlaybackFixture, public testing::WithParamInterface<StopCase>
{
};

// A TEARDOWN right after the last packet (the user deselected the speaker) stops the sound
// at once: one gain ramp (100 ms) and nothing after it, however much is still queued, and
// nothing of it is left to come back later.
TEST_P(StreamStop, ATeardownRightAfterTheLastPacketIsSilentWithinTheRamp)
{
    const auto& c = GetParam();
    constexpr int blockFrames = 512;
    const auto rampFrames = static_cast<std::size_t>(0.1 * c.rate);
    server->prepareToPlay(blockFrames, c.rate);
    server->start();
    auto s = connectSender("00000000000000E4", "Stopping Sender");
    pull(static_cast<std::size_t>(0.2 * c.rate), blockFrames);
    left.clear();
    right.clear();

    s.sender->streamAudio(s.port, firstTimestamp, c.packets, 0us);
    ASSERT_TRUE(s.waitUntilQueued());
    pull(c.playedBefore, blockFrames);
    const auto queued = s.session->getOrCreateRtpReceiver()->getSampleFifo().getQueuedFrames();
    const auto stop = left.size();
    ASSERT_TRUE(s.sender->teardown());
    ASSERT_TRUE(pumpUntil([&] { return !s.progress->playing; }, 5s));
    countAudioAllocations = true;
    pull(static_cast<std::size_t>(3.5 * c.rate), blockFrames);

    const auto heard = heardFrom(left, right, stop, left.size());
    std::printf("%s: %llu frames queued at the TEARDOWN; heard after it: %zu frames (%.1f ms), ramp %zu\n",
                c.name.c_str(), static_cast<unsigned long long>(queued), heard, 1000.0 * heard / c.rate, rampFrames);
    ASSERT_GT(queued, 0u);
    EXPECT_GT(heard, 0u) << "the fade is heard: no cut";
    EXPECT_LE(heard, rampFrames) << "heard after the TEARDOWN for longer than the ramp";
    EXPECT_EQ(s.session->getOrCreateRtpReceiver()->getSampleFifo().getQueuedFrames(), 0u)
        << "the stopped stream's tail is still queued";
    EXPECT_EQ(allocationsCounted, 0) << "the audio path allocates";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamStop,
    testing::Values(StopCase { "whilePlaying", 44'100.0, 200, 44'100 },
                    // Everything still queued, not yet past the pre-buffer's 32,768 frames.
                    StopCase { "beforeItStarted", 44'100.0, 100, 0 },
                    // A catch-up: nearly the whole ring (2.8 s) queued.
                    StopCase { "withACatchUpQueued", 44'100.0, 350, 1'024 },
                    StopCase { "resampledTo48kHz", 48'000.0, 200, 48'000 }),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// A sender that stops and announces a new stream at once (the next item, another source):
// the old stream fades out over the ramp, even when the new stream's first packets arrive
// during the fade, nothing of its tail follows, and the new stream is heard from its first
// frame.
TEST_F(ServerPlaybackFixture, ANewAnnounceRightAfterATeardownPlaysNoOldTailAndNoClick)
{
    constexpr int blockFrames = 512;
    constexpr std::size_t rampFrames = 4'410;
    server->prepareToPlay(blockFrames, 44'100.0);
    server->start();
    auto s = connectSender("00000000000000E5", "Restarting Sender");
    // The new stream's first packet waits for the fade however slow this machine is.
    s.session->getOrCreateRtpReceiver()->setStoppedStreamWait(30s);
    pull(8'820, blockFrames);
    left.clear();
    right.clear();

    constexpr int oldPackets = 200;
    s.sender->streamAudio(s.port, firstTimestamp, oldPackets, 0us);
    ASSERT_TRUE(s.waitUntilQueued());
    pull(44'100, blockFrames); // the old stream plays, with 0.6 s of it still queued
    const auto oldStart = firstSounding(left, right, 0);
    ASSERT_LT(oldStart, left.size());
    const auto stop = left.size();

    ASSERT_TRUE(s.sender->teardown());
    ASSERT_TRUE(pumpUntil([&] { return !s.progress->playing; }, 5s));
    pull(1'024, blockFrames); // part of the fade
    const auto announcedBefore = s.progress->announced;
    ASSERT_EQ(status(s.sender->announce()), 200);
    ASSERT_EQ(status(s.sender->setup()), 200);
    ASSERT_EQ(status(s.sender->record()), 200);
    ASSERT_TRUE(pumpUntil([&] { return s.progress->announced > announcedBefore; }, 5s));

    // The new stream's first packets arrive while the old one is still fading; fewer than
    // the pre-buffer, so the gain's way back up is spent on silence whatever the timing.
    constexpr std::uint32_t newTimestamp = 900'000;
    constexpr int newFirstPackets = 20, newPackets = 100;
    s.sender->streamAudio(s.port, newTimestamp, newFirstPackets, 0us);
    pumpFor(50ms);
    pull(2 * rampFrames, blockFrames); // the rest of the fade, and the way back up
    s.sender->streamAudio(s.port, newTimestamp + newFirstPackets * framesPerPacket, newPackets - newFirstPackets,
                          0us);
    ASSERT_TRUE(s.waitUntilQueued());
    pull(2 * 44'100, blockFrames);

    // The fade: the old stream, frame by frame, under a gain falling linearly to 0.
    const auto oldSignal = makeSignal(firstTimestamp, oldPackets * framesPerPacket);
    const auto newStart = firstSounding(left, right, stop + rampFrames);
    const auto oldHeard = heardFrom(left, right, stop, newStart);
    const auto lastOld = stop + (oldHeard > 0 ? oldHeard - 1 : 0);
    std::printf("old stream heard for %zu frames (%.1f ms) after the TEARDOWN; its last frame at %.4f of full scale\n",
                oldHeard, 1000.0 * oldHeard / 44'100.0, std::max(std::abs(left[lastOld]), std::abs(right[lastOld])));
    for (std::size_t i = 0; i < rampFrames; ++i)
    {
        const auto gain = 1.0f - static_cast<float>(i + 1) / static_cast<float>(rampFrames);
        const auto frame = stop - oldStart + i;
        ASSERT_NEAR(left[stop + i], oldSignal[2 * frame] / 32768.0f * gain, 1e-4f) << "fade, frame " << i;
        ASSERT_NEAR(right[stop + i], oldSignal[2 * frame + 1] / 32768.0f * gain, 1e-4f) << "fade, frame " << i;
    }
    EXPECT_LE(oldHeard, rampFrames) << "the old stream's tail is heard after the fade";

    // The new stream, whole, from its first frame, at full gain.
    ASSERT_LT(newStart, left.size()) << "the new stream is not heard";
    const auto newFrames = static_cast<std::size_t>(newPackets) * framesPerPacket;
    const auto newSignal = makeSignal(newTimestamp, newFrames);
    std::size_t heard = 0;
    while (heard < newFrames && newStart + heard < left.size()
           && left[newStart + heard] == newSignal[2 * heard] / 32768.0f
           && right[newStart + heard] == newSignal[2 * heard + 1] / 32768.0f)
        ++heard;
    EXPECT_EQ(heard, newFrames) << "the new stream differs from what was sent at its frame " << heard;
}

/** How the next stream of a sender comes while its current one is playing. */
struct NextStreamCase
{
    std::string name;
    bool oldSendsOn;      // the old stream keeps sending after the new ANNOUNCE, and after the new one began
    bool oldConnectionGoes; // the old connection closes, without TEARDOWN, right after its last packet
    bool newToOldPort;    // the new stream goes to the port of the old one, not to the one its SETUP named

    friend void PrintTo(const NextStreamCase& c, std::ostream* os) { *os << c.name; }
};

class NextStream : public ServerPlaybackFixture, public testing::WithParamInterface<NextStreamCase>
{
protected:
    /** Another program of the sender (another connection, same DACP-ID and address):
        OPTIONS, ANNOUNCE with its own key, SETUP and RECORD. */
    Sender announceAgain(const Sender& playing, const ScriptedSender::Identity& identity, bool setupAndRecord = true)
    {
        auto& sender =
            *senders.emplace_back(std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"), server->getPort(),
                                                                    identity));
        Sender s;
        s.sender = &sender;
        s.session = playing.session;
        s.progress->subscription = s.session->subscribe(s.progress.get());
        s.nextSync = playing.nextSync + 1'000; // markers of its own, not the progress the playing one reached
        const auto announcedBefore = playing.progress->announced;
        EXPECT_EQ(status(sender.options()), 200);
        EXPECT_EQ(status(sender.announce()), 200);
        EXPECT_TRUE(pumpUntil([&] { return playing.progress->announced > announcedBefore; }, 5s));
        if (setupAndRecord)
        {
            const auto setup = sender.setup();
            EXPECT_EQ(status(setup), 200);
            s.port = setup ? setup->serverPort() : 0;
            EXPECT_EQ(status(sender.record()), 200);
        }
        return s;
    }
};

// A sender's next stream (a new key, on another connection or after the old one closed)
// while its current one still plays: every packet is decrypted with its own stream's key,
// so nothing louder than the content is ever heard; the old stream plays sample-exact
// until the new one's first packet arrives, then fades out over the ramp (no cut, no
// tail); and the new stream is heard whole, sample-exact, from its first frame.
TEST_P(NextStream, TheOldStreamFadesOutAndTheNewOnePlaysFromItsFirstFrame)
{
    const auto& c = GetParam();
    constexpr int blockFrames = 512;
    constexpr std::size_t rampFrames = 4'410;
    server->prepareToPlay(blockFrames, 44'100.0);
    server->start();
    // Uncompressed frames, as many senders send them.
    auto old = connectSender("00000000000000E6", "Next Stream Sender", AlacFrameKind::verbatim);
    // The new stream's first packet waits for the fade however slow this machine is.
    old.session->getOrCreateRtpReceiver()->setStoppedStreamWait(30s);
    pull(8'820, blockFrames);
    left.clear();
    right.clear();

    // The old stream plays, with some 0.6 s of it still queued.
    constexpr int oldPackets = 200, oldMorePackets = 125, oldLatePackets = 20; // 1 s sent on after the ANNOUNCE
    old.sender->streamAudio(old.port, firstTimestamp, oldPackets, 0us);
    ASSERT_TRUE(old.waitUntilQueued());
    pull(44'100, blockFrames);
    const auto oldStart = firstSounding(left, right, 0);
    ASSERT_LT(oldStart, left.size());

    std::uint32_t oldNext = firstTimestamp + oldPackets * framesPerPacket;
    const auto identity = old.sender->getIdentity();
    if (c.oldConnectionGoes)
    {
        const auto connections = old.session->getNumRtspConnections();
        for (auto& held : senders)
            if (held.get() == old.sender)
                held.reset();
        ASSERT_TRUE(pumpUntil([&] { return old.session->getNumRtspConnections() < connections; }, 5s));
    }
    auto next = announceAgain(old, identity);
    ASSERT_NE(next.port, 0);
    if (c.oldSendsOn)
    {
        // Sent after the new ANNOUNCE, before the new stream began: the old stream's own.
        old.sender->streamAudio(old.port, oldNext, oldMorePackets, 0us);
        oldNext += oldMorePackets * framesPerPacket;
        ASSERT_TRUE(old.waitUntilQueued());
        pull(4'096, blockFrames);
    }
    const auto newPort = c.newToOldPort ? old.port : next.port;
    next.port = newPort;

    // The new stream's first packets arrive while the old one plays; fewer than the
    // pre-buffer, so the gain's way back up is spent on silence whatever the timing.
    constexpr std::uint32_t newTimestamp = 900'000;
    constexpr int newFirstPackets = 20, newPackets = 150;
    next.sender->streamAudio(newPort, newTimestamp, newFirstPackets, 0us);
    pumpFor(50ms);
    pull(2 * rampFrames, blockFrames); // the fade, and the way back up
    if (c.oldSendsOn)
        old.sender->streamAudio(old.port, oldNext, oldLatePackets, 0us); // a stream that was replaced
    next.sender->streamAudio(newPort, newTimestamp + newFirstPackets * framesPerPacket, newPackets - newFirstPackets,
                             0us);
    ASSERT_TRUE(next.waitUntilQueued());
    pull(2 * 44'100, blockFrames);

    // Nothing louder than the content (a packet decoded with another stream's key is a
    // burst of noise of up to full scale, one packet long).
    constexpr float contentPeak = 9'000.0f / 32'768.0f;
    float peak = 0.0f;
    std::size_t bursts = 0;
    for (std::size_t packet = 0; packet < left.size(); packet += framesPerPacket)
    {
        float packetPeak = 0.0f;
        for (auto i = packet; i < std::min(left.size(), packet + framesPerPacket); ++i)
            packetPeak = std::max({ packetPeak, std::abs(left[i]), std::abs(right[i]) });
        bursts += packetPeak > contentPeak ? 1 : 0;
        peak = std::max(peak, packetPeak);
    }

    // The old stream, sample-exact up to the frame the fade begins at, then under a gain
    // falling linearly to 0 over the ramp, then nothing of it.
    const auto oldFrames = static_cast<std::size_t>(oldNext - firstTimestamp);
    const auto oldSignal = makeSignal(firstTimestamp, oldFrames);
    const auto fadeStart = exactlyHeard(left, right, oldStart, oldSignal);
    const auto newStart = firstSounding(left, right, oldStart + fadeStart + rampFrames);
    const auto oldHeard = heardFrom(left, right, oldStart, newStart);
    // The fall: from the last frame heard at 90 % of the content's level or more to silence.
    std::size_t lastLoud = oldStart;
    for (auto i = oldStart; i < oldStart + oldHeard; ++i)
        if (std::max(std::abs(left[i]), std::abs(right[i])) >= 0.9f * contentPeak)
            lastLoud = i;
    const auto fallMs = 1000.0 * static_cast<double>(oldStart + oldHeard - lastLoud) / 44'100.0;
    std::printf("%s: peak %.4f (content %.4f) in %zu packet-long bursts; old stream exact for %zu frames, heard for "
                "%zu; fall to silence in %.1f ms\n",
                c.name.c_str(), peak, contentPeak, bursts, fadeStart, oldHeard, fallMs);
    EXPECT_LE(peak, contentPeak) << "louder than the content: packets decoded with another stream's key";
    EXPECT_GT(fallMs, 5.0) << "cut from the content's level to silence";
    ASSERT_LT(fadeStart, oldFrames) << "the old stream is not faded out";
    for (std::size_t i = 0; i < rampFrames && fadeStart + i < oldFrames; ++i)
    {
        const auto gain = 1.0f - static_cast<float>(i + 1) / static_cast<float>(rampFrames);
        const auto frame = fadeStart + i;
        ASSERT_NEAR(left[oldStart + frame], oldSignal[2 * frame] / 32768.0f * gain, 1e-4f) << "fade, frame " << i;
        ASSERT_NEAR(right[oldStart + frame], oldSignal[2 * frame + 1] / 32768.0f * gain, 1e-4f) << "fade, frame " << i;
    }
    EXPECT_LE(oldHeard, fadeStart + rampFrames) << "the old stream's tail is heard after the fade";

    // The new stream, whole, from its first frame.
    ASSERT_LT(newStart, left.size()) << "the new stream is not heard";
    const auto newFrames = static_cast<std::size_t>(newPackets) * framesPerPacket;
    const auto heard = exactlyHeard(left, right, newStart, makeSignal(newTimestamp, newFrames));
    std::printf("%s: new stream heard sample-exact for %zu of %zu frames\n", c.name.c_str(), heard, newFrames);
    EXPECT_EQ(heard, newFrames) << "the new stream differs from what was sent at its frame " << heard;
    for (auto i = newStart + heard; i < left.size(); ++i)
        ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << "heard after the new stream's end, frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NextStream,
    testing::Values(NextStreamCase { "whileTheOldOneStillSends", true, false, false },
                    NextStreamCase { "afterReconnectingWithoutTeardown", false, true, false },
                    // A sender that keeps the first port it was given.
                    NextStreamCase { "afterReconnectingToTheOldPort", false, true, true }),
    [](const testing::TestParamInfo<NextStreamCase>& info) { return info.param.name; });

// Another program on the sender's address announces a stream with the sender's DACP-ID
// and its own key, and sends nothing: the sender plays on, sample-exact, to its end, and
// that program's TEARDOWN stops nothing of it.
TEST_F(NextStream, AnAnnouncedStreamThatNeverBeginsLeavesThePlayingOneAlone)
{
    constexpr int blockFrames = 512;
    server->prepareToPlay(blockFrames, 44'100.0);
    server->start();
    auto s = connectSender("00000000000000E7", "Playing Sender", AlacFrameKind::verbatim);
    pull(8'820, blockFrames);
    left.clear();
    right.clear();

    constexpr int packetsBefore = 100, packetsAfter = 100;
    s.sender->streamAudio(s.port, firstTimestamp, packetsBefore, 0us);
    ASSERT_TRUE(s.waitUntilQueued());
    pull(22'050, blockFrames);
    auto other = announceAgain(s, s.sender->getIdentity(), false);
    s.sender->streamAudio(s.port, firstTimestamp + packetsBefore * framesPerPacket, packetsAfter / 2, 0us);
    ASSERT_TRUE(s.waitUntilQueued());
    ASSERT_EQ(status(other.sender->teardown()), 200);
    pumpFor(50ms);
    s.sender->streamAudio(s.port, firstTimestamp + (packetsBefore + packetsAfter / 2) * framesPerPacket,
                          packetsAfter / 2, 0us);
    ASSERT_TRUE(s.waitUntilQueued());
    EXPECT_TRUE(s.progress->playing);
    const auto frames = static_cast<std::size_t>(packetsBefore + packetsAfter) * framesPerPacket;
    pull(frames + 22'050, blockFrames);

    const auto heard = exactlyHeard(left, right, firstSounding(left, right, 0), makeSignal(firstTimestamp, frames));
    float peak = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i)
        peak = std::max({ peak, std::abs(left[i]), std::abs(right[i]) });
    std::printf("playing stream heard sample-exact for %zu of %zu frames; peak %.4f\n", heard, frames, peak);
    EXPECT_EQ(heard, frames) << "the playing stream differs from what was sent at its frame " << heard;
}

// At 48 kHz the resampler asks for pieces of varying size; none of them may later pick up
// frames of a stream that has ended.
TEST_F(ServerPlaybackFixture, AResampledStreamEndsWithItsLastFrame)
{
    constexpr int blockFrames = 512;
    constexpr double rate = 48'000.0;
    server->prepareToPlay(blockFrames, rate);
    server->start();
    auto s = connectSender("00000000000000E2", "Resampled Sender");
    pull(9'600, blockFrames); // the first blocks size the resampler's buffers
    left.clear();
    right.clear();
    countAudioAllocations = true;

    constexpr int packets = 100;
    s.sender->streamAudio(s.port, firstTimestamp, packets, 100us);
    ASSERT_TRUE(s.waitUntilQueued());
    pull(static_cast<std::size_t>(3 * rate), blockFrames); // 3 s: the stream and 2 s after it

    // The first and last clearly sounding frames (the signal never stays near 0 for long).
    constexpr float audible = 1e-3f;
    std::vector<std::size_t> sounding;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (std::abs(left[i]) > audible || std::abs(right[i]) > audible)
            sounding.push_back(i);
    ASSERT_FALSE(sounding.empty());
    const auto expectedSpan = packets * framesPerPacket * rate / 44'100.0;
    const auto span = static_cast<double>(sounding.back() - sounding.front() + 1);
    std::size_t afterEnd = 0;
    for (auto i : sounding)
        afterEnd += static_cast<double>(i - sounding.front()) > expectedSpan + 32.0 ? 1 : 0;
    std::printf("48 kHz: span %.0f frames, expected %.0f; %zu sounding frames after the end\n", span, expectedSpan,
                afterEnd);
    EXPECT_EQ(afterEnd, 0u) << "old audio heard after the stream's end";
    EXPECT_NEAR(span, expectedSpan, 32.0) << "the stream's end is cut";
    EXPECT_EQ(allocationsCounted, 0) << "the audio path allocates";
}

// A sender that stalls for 1.5 s and then sends its backlog at once, as senders do after a
// network stall: the stream plays later than it would have, but nothing it sent is lost,
// and the stall is logged with the sender's name.
TEST_F(ServerPlaybackFixture, ABacklogAfterAStallIsPlayedWhole)
{
    constexpr int blockFrames = 512;
    server->prepareToPlay(blockFrames, 44'100.0);
    server->start();
    auto s = connectSender("00000000000000E3", "Stalling Sender");
    pull(8'820, blockFrames);
    left.clear();
    right.clear();

    // Time moves in steps of 8 packets: the sender sends a step's packets (unless it is
    // stalled) and the audio side plays a step's frames.
    constexpr int packetsPerStep = 8;
    constexpr std::size_t stepFrames = packetsPerStep * framesPerPacket;
    constexpr int stepsBefore = 24, stallSteps = 24, stepsAfter = 24; // a stall of 1.53 s
    int sentPackets = 0;
    std::size_t played = 0;
    for (int step = 0; step < stepsBefore + stallSteps + stepsAfter; ++step)
    {
        const auto stalled = step >= stepsBefore && step < stepsBefore + stallSteps;
        if (!stalled)
        {
            const auto due = (step + 1) * packetsPerStep; // after a stall, the whole backlog
            s.sender->streamAudio(s.port, firstTimestamp + static_cast<std::uint32_t>(sentPackets * framesPerPacket),
                                  due - sentPackets, 0us);
            sentPackets = due;
            ASSERT_TRUE(s.waitUntilQueued());
        }
        const auto until = static_cast<std::size_t>(step + 1) * stepFrames;
        pull(until - played, blockFrames);
        played = until;
    }
    pull(4 * 44'100, blockFrames); // what is still queued plays out

    const auto sent = soundingFramesSent(static_cast<std::size_t>(sentPackets) * framesPerPacket);
    const auto heard = soundingFrames(left, right);
    std::printf("stall: %zu of %zu sounding frames heard (%.2f s lost)\n", heard.size(), sent.size(),
                (static_cast<double>(sent.size()) - static_cast<double>(heard.size())) / 44'100.0);
    EXPECT_EQ(heard.size(), sent.size());
    EXPECT_TRUE(heard == sent) << "frames lost or out of place";

    server->reportStreamTrouble();
    EXPECT_TRUE(log.contains("Audio of \"Stalling Sender\" (DACP-ID \"e3\") ran dry 1 times"));
    EXPECT_FALSE(log.contains("overflowed"));
    const auto before = log.count("ran dry");
    server->reportStreamTrouble();
    EXPECT_EQ(log.count("ran dry"), before) << "each stall is told once";
}
} // namespace

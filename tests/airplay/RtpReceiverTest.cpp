// test-labels: integration asan tsan

#include "airplay/RtpFlushPoint.h"
#include "airplay/RtpReceiver.h"

#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/NoIpv6.h"
#include "support/ReadLockHolder.h"
#include "support/rtp/RtpPacketBuilder.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace tandrel::test;
using asio::ip::udp;
using Request = std::pair<std::uint16_t, std::uint16_t>; // first sequence, count

// Fixed AES-128 key and IV shared by the receiver and every RtpTestStream, so the packets the
// tests build decrypt on the receiver's side.
const AesBlock testKey { 0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C };
const AesBlock testIv { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F };

// Copies an AesBlock into the MemoryBlock form that setStreamParameters and announceStream take.
juce::MemoryBlock block(const AesBlock& bytes) { return { bytes.data(), bytes.size() }; }

// The float the audio side must produce for one channel at timestamp ts: the signal's 16-bit
// sample divided by 32768, so 32767 gives 0.999969482421875 and -32768 gives -1.
float sampleAt(std::uint64_t ts, int channel)
{
    return static_cast<float>(makeSignal(ts, 1)[static_cast<std::size_t>(channel)]) / 32768.0f;
}

/** A sender's UDP socket on a loopback address. */
class UdpPeer
{
public:
    // Port 0 lets the system pick a free port; non-blocking mode lets requests() drain the socket,
    // as a receive with nothing waiting returns an error instead of waiting.
    UdpPeer(asio::io_context& io, const char* address, unsigned short port = 0)
        : socket(io, udp::endpoint(asio::ip::make_address(address), port))
    {
        socket.non_blocking(true);
    }

    unsigned short port() const { return socket.local_endpoint().port(); }

    void send(unsigned short port, const Bytes& datagram)
    {
        socket.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    /** The resend requests waiting on this socket. */
    std::vector<Request> requests()
    {
        // Drains every waiting datagram; each must be an 8-byte resend request starting 0x80 0xD5,
        // with bytes 4–5 and 6–7 read as the big-endian first sequence and count.
        std::vector<Request> found;
        std::uint8_t buffer[64];
        asio::error_code error;
        for (;;)
        {
            const auto size = socket.receive(asio::buffer(buffer), 0, error);
            // The first error, normally would-block once the socket is empty, ends the drain with
            // what was found.
            if (error)
                return found;
            EXPECT_EQ(size, 8u);
            EXPECT_EQ(buffer[0], 0x80);
            EXPECT_EQ(buffer[1], 0xD5);
            found.emplace_back(static_cast<std::uint16_t>(buffer[4] << 8 | buffer[5]),
                               static_cast<std::uint16_t>(buffer[6] << 8 | buffer[7]));
        }
    }

private:
    udp::socket socket;
};

/** A receiver and the two sockets of its sender, as real senders use them: audio from one,
    sync packets and retransmissions from the other (the control port that SETUP names). */
class RtpReceiverTest : public testing::Test
{
protected:
    // Installed before the receive thread starts: the default logger is replaced without
    // synchronisation with threads that log.
    LogCapture log;
    asio::io_context io;
    // sender is where audio comes from; control is the port named to the receiver, the one sync
    // packets, retransmissions and resend requests use.
    UdpPeer sender { io, "127.0.0.1" };
    UdpPeer control { io, "127.0.0.1" };
    // Held by pointer so make() can put a receiver with another configuration, or with no control
    // port named, in place of the one SetUp built.
    std::unique_ptr<RtpReceiver> receiver;
    // Atomic because onSyncReceived is called from the receiver's side while the test thread reads
    // the count in pumpUntil.
    std::atomic<int> syncs { 0 };
    std::atomic<double> lastSync { 0 };

    void SetUp() override { make(makeAlacConfig()); }

    // The callback is set before start, the stream parameters and control port too, and
    // requestReset comes last so the first decoded packet rebases the queue wherever its timestamp
    // lies. An ASSERT here ends only make(), not the calling test.
    void make(const ALACSpecificConfig& config, bool nameControlPort = true)
    {
        receiver = std::make_unique<RtpReceiver>(io);
        receiver->onSyncReceived = [this](double ts) {
            lastSync = ts;
            ++syncs;
        };
        ASSERT_TRUE(receiver->setStreamParameters(block(testIv), block(testKey), config));
        if (nameControlPort)
            receiver->setControlPort(control.port());
        ASSERT_TRUE(receiver->start());
        receiver->requestReset();
    }

    // from defaults to the sender's audio socket; every datagram goes to the receiver's own port.
    void send(const Bytes& datagram, UdpPeer* from = nullptr) { (from ? from : &sender)->send(receiver->getPort(), datagram); }

    /** The receiver reads its one socket in arrival order, and loopback delivers in the
        order sent: once it reports this sync packet from the control port, it has handled
        everything sent before. The sync packet also makes the control port the address
        resend requests go to. */
    void settle()
    {
        // The count is taken before sending, so only a sync counted after this one ends the wait.
        const int before = syncs;
        // 0x5EC0 is the timestamp ResendRequestGoesToTheControlPort expects to find in lastSync.
        send(makeSyncPacket(0x5EC0), &control);
        ASSERT_TRUE(pumpUntil([&] { return syncs > before; }));
    }

    // Frames written but not yet read: both positions are absolute timestamps, so their difference
    // is the backlog.
    std::uint64_t queuedFrames()
    {
        auto& fifo = receiver->getSampleFifo();
        return fifo.getWritePosition() - fifo.getReadPosition();
    }

    /** Reads frames from the FIFO and checks each against the test signal at its timestamp. */
    void expectSignal(std::size_t frames)
    {
        // Two interleaved floats per frame; read fills them and sets start to the first frame's
        // timestamp, and each sample is checked against the signal from there, with i / 2 naming
        // the frame.
        std::vector<float> samples(frames * 2);
        std::uint64_t start = 0;
        ASSERT_EQ(receiver->getSampleFifo().read(samples.data(), frames, &start), SampleFifo::Result::ok);
        const auto expected = makeSignal(start, frames);
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], static_cast<float>(expected[i]) / 32768.0f) << "frame " << start + i / 2;
    }
};

// ---------------------------------------------------------------------------------------
// Gap check and resend requests

/** What the sender's sockets put on the wire, in order. */
struct Sent
{
    enum Kind
    {
        audio,        // a packet of the stream
        garbage,      // an audio header with a payload that does not decode
        retransmission // a resent packet of the stream, from the control port
    };
    Kind kind;
    std::uint16_t seq;
    std::uint32_t ts;
};

// 700 bytes from juce::Random seeded with seed; the same seed gives the same bytes, so every run
// sends identical garbage.
Bytes garbagePayload(std::uint32_t seed)
{
    Bytes payload(700);
    juce::Random random(seed);
    for (auto& byte : payload)
        byte = static_cast<std::uint8_t>(random.nextInt(256));
    return payload;
}

// One gap-check row: the frame length the stream is configured with, what is sent in order, and
// the resend requests, as (first, count), the control port must receive.
struct GapCase
{
    std::string name;
    std::uint32_t frameLength;
    std::vector<Sent> sent;
    std::vector<Request> expected;

    friend void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }
};

class RtpReceiverGapCheck : public RtpReceiverTest, public testing::WithParamInterface<GapCase>
{
};

// The first settle makes the control port the resend address; the second ensures every sent packet
// was handled before the requests are read, and none may reach the audio socket.
TEST_P(RtpReceiverGapCheck, RequestsMissingPackets)
{
    const auto& c = GetParam();
    // The receiver and the stream share the row's frame length, so each packet's timestamp steps
    // by that many frames.
    make(makeAlacConfig(c.frameLength));
    RtpTestStream stream(testKey, testIv, makeAlacConfig(c.frameLength));
    settle();
    for (const auto& [kind, seq, ts] : c.sent)
    {
        if (kind == Sent::audio)
            send(stream.audioPacket(seq, ts));
        else if (kind == Sent::garbage)
            send(makeAudioPacket(seq, ts, garbagePayload(ts)));
        else
            send(stream.retransmittedPacket(seq, ts), &control);
    }
    settle();
    EXPECT_EQ(control.requests(), c.expected);
    EXPECT_TRUE(sender.requests().empty());
}

// One million frames: the distance the rows use for packets far ahead of the timeline.
constexpr std::uint32_t farAhead = 1'000'000;

// The rows fit a missing count taken from the timestamp step, not the sequence step:
// firstSequenceWraps moves the timestamp by 3 × 352 while the sequence goes from 65533 to 1, so 2
// packets are missing, counted back from 1 to 65535; gapMeasuredInConfiguredFrames steps 2048 at
// 1024 frames a packet, one missing.
INSTANTIATE_TEST_SUITE_P(
    Table, RtpReceiverGapCheck,
    testing::Values(
        GapCase { "inOrder", 352, { { Sent::audio, 1, 1000 }, { Sent::audio, 2, 1352 }, { Sent::audio, 3, 1704 } }, {} },
        GapCase { "gapOfFourAsksForThree", 352, { { Sent::audio, 1, 1000 }, { Sent::audio, 5, 2408 } }, { { 2, 3 } } },
        GapCase { "firstSequenceWraps", 352, { { Sent::audio, 65533, 1000 }, { Sent::audio, 1, 1000 + 3 * 352 } },
                  { { 65535, 2 } } },
        GapCase { "firstPacketAsksNothing", 352, { { Sent::audio, 10, 123456 } }, {} },
        GapCase { "repeatedAndOlderAskNothing", 352,
                  { { Sent::audio, 1, 1000 }, { Sent::audio, 2, 1352 }, { Sent::audio, 2, 1352 }, { Sent::audio, 0, 648 },
                    { Sent::audio, 3, 1704 } },
                  {} },
        GapCase { "reorderedPacketIsNotAskedForTwice", 352,
                  { { Sent::audio, 1, 1000 }, { Sent::audio, 3, 1704 }, { Sent::audio, 2, 1352 }, { Sent::audio, 4, 2056 } },
                  { { 2, 1 } } },
        GapCase { "gapMeasuredInConfiguredFrames", 1024, { { Sent::audio, 1, 0 }, { Sent::audio, 3, 2048 } }, { { 2, 1 } } },
        GapCase { "timestampWrapIsNoGap", 352, { { Sent::audio, 7, 0xFFFFFF00u }, { Sent::audio, 8, 0xFFFFFF00u + 352 } }, {} },
        // Packets that do not decode move nothing, wherever their headers point.
        GapCase { "garbageAheadAsksNothing", 352,
                  { { Sent::audio, 1, 1000 }, { Sent::garbage, 9, 1000 + 8 * 352 }, { Sent::audio, 2, 1352 },
                    { Sent::audio, 3, 1704 } },
                  {} },
        GapCase { "garbageFarAheadLeavesTheGapCheckInPlace", 352,
                  { { Sent::audio, 1, 1000 }, { Sent::garbage, 900, farAhead }, { Sent::audio, 2, 1352 },
                    { Sent::audio, 4, 2056 } },
                  { { 3, 1 } } },
        GapCase { "garbageFirstDoesNotStartTheTimeline", 352,
                  { { Sent::garbage, 1, 5000 }, { Sent::audio, 1, 1000 }, { Sent::audio, 2, 1352 } }, {} },
        // The packets before a jump too far for the queue could never be played: a jump
        // asks for nothing, confirmed or not.
        GapCase { "farAheadJumpAsksNothing", 352,
                  { { Sent::audio, 1, 1000 }, { Sent::audio, 1001, 1000 + 1000 * 352 },
                    { Sent::audio, 1002, 1000 + 1001 * 352 }, { Sent::audio, 1003, 1000 + 1002 * 352 },
                    { Sent::audio, 1004, 1000 + 1003 * 352 } },
                  {} },
        GapCase { "gapAfterAConfirmedJumpIsAskedFor", 352,
                  { { Sent::audio, 1, 1000 }, { Sent::audio, 1001, 1000 + 1000 * 352 },
                    { Sent::audio, 1002, 1000 + 1001 * 352 }, { Sent::audio, 1003, 1000 + 1002 * 352 },
                    { Sent::audio, 1005, 1000 + 1004 * 352 } },
                  { { 1004, 1 } } },
        GapCase { "retransmissionMovesNothing", 352,
                  { { Sent::audio, 1, 1000 }, { Sent::audio, 3, 1704 }, { Sent::retransmission, 2, 1352 },
                    { Sent::audio, 4, 2056 } },
                  { { 2, 1 } } }),
    [](const testing::TestParamInfo<GapCase>& info) { return info.param.name; });

// A gap from 1 to 5 is asked for as (2, 3), and only on the control port that sent the last sync.
TEST_F(RtpReceiverTest, ResendRequestGoesToTheControlPort)
{
    RtpTestStream stream(testKey, testIv);
    settle();
    send(stream.audioPacket(1, 1000));
    send(stream.audioPacket(5, 2408));
    settle();
    EXPECT_EQ(control.requests(), (std::vector<Request> { { 2, 3 } }));
    EXPECT_TRUE(sender.requests().empty());
    EXPECT_EQ(lastSync.load(), 0x5EC0);
}

// Without settle() no sync packet has come from the control port, so there is no address for the
// request: the error is logged and neither socket receives anything.
TEST_F(RtpReceiverTest, ResendRequestBeforeAnySyncPacketIsLogged)
{
    RtpTestStream stream(testKey, testIv);
    send(stream.audioPacket(1, 1000));
    send(stream.audioPacket(5, 2408));
    EXPECT_TRUE(log.waitFor("Request packet resend error"));
    EXPECT_TRUE(sender.requests().empty());
    EXPECT_TRUE(control.requests().empty());
}

TEST_F(RtpReceiverTest, WithoutANamedControlPortNoSyncPacketIsTaken)
{
    // With no control port named, sync packets from both sockets are refused and syncs stays at 0.
    make(makeAlacConfig(), false);
    RtpTestStream stream(testKey, testIv);
    send(makeSyncPacket(1), &control);
    send(makeSyncPacket(2));
    send(stream.audioPacket(1, 1000));
    send(stream.audioPacket(5, 2408));
    // No sync packet was taken, so there is nowhere to send the request to.
    EXPECT_TRUE(log.waitFor("Request packet resend error"));
    EXPECT_EQ(syncs.load(), 0);
    EXPECT_TRUE(control.requests().empty());
}

// ---------------------------------------------------------------------------------------
// Queueing by timestamp

TEST_F(RtpReceiverTest, RetransmittedPacketIsQueuedAtItsOwnTimestamp)
{
    // 96 packets with packet 50 left out: the gap is asked for once, then the retransmission fills
    // it at base + 50 × 352.
    RtpTestStream stream(testKey, testIv);
    constexpr std::uint32_t base = 77777;
    constexpr int packets = 96; // more than the pre-buffer
    settle();
    for (int i = 0; i < packets; ++i)
        if (i != 50)
            send(stream.audioPacket(static_cast<std::uint16_t>(i), base + static_cast<std::uint32_t>(i) * 352));
    settle();
    ASSERT_EQ(control.requests(), (std::vector<Request> { { 50, 1 } }));

    send(stream.retransmittedPacket(50, base + 50 * 352), &control);
    send(stream.audioPacket(packets, base + packets * 352)); // follows 95: no gap, whatever came between
    settle();
    // The earlier requests() call drained the control socket, so this checks that nothing new was
    // asked for after the hole was filled.
    EXPECT_TRUE(control.requests().empty());
    // The queue runs unbroken from base to the end of packet 96, (96 + 1) × 352 frames, and every
    // frame must match the signal.
    EXPECT_EQ(receiver->getSampleFifo().getReadPosition(), base);
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), base + (packets + 1) * 352);
    expectSignal((packets + 1) * 352);
}

TEST_F(RtpReceiverTest, StreamCrossingTimestampWrapKeepsPlaying)
{
    RtpTestStream stream(testKey, testIv);
    // The stream starts 40 packets before the 32-bit timestamp wraps, and its sequences wrap past
    // 65535 too; the FIFO's 64-bit write position keeps counting past 2^32 instead of wrapping.
    const std::uint32_t base = 0xFFFFFFFFu - 40 * 352;
    constexpr int packets = 100;
    settle();
    for (int i = 0; i < packets; ++i)
        send(stream.audioPacket(static_cast<std::uint16_t>(65500 + i), base + static_cast<std::uint32_t>(i) * 352));
    settle();
    EXPECT_TRUE(control.requests().empty());
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), std::uint64_t(base) + packets * 352);
    expectSignal(packets * 352);
}

TEST_F(RtpReceiverTest, ResetRequestRebasesQueueOnNextPacket)
{
    RtpTestStream stream(testKey, testIv);
    // The first stream sits near 3,000,000,000; after the reset, the undecodable packet leaves the
    // queue alone and the good packet at 1000 restarts it there, moving both positions backwards.
    send(stream.audioPacket(1, 3000000000u));
    send(stream.audioPacket(2, 3000000352u));
    settle();
    receiver->requestReset();
    send(makeAudioPacket(8, 500, garbagePayload(8))); // does not decode: does not rebase
    send(stream.audioPacket(9, 1000)); // a new stream, with a timestamp unrelated to the last
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getReadPosition(), 1000u);
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 1352u);
}

TEST_F(RtpReceiverTest, ResetRequestTakesTheNewStreamFromAnotherSocket)
{
    // While the stream plays, a packet from a second socket is not queued (the write position
    // stays at 1352); after a reset the next packet from that socket starts the new stream and the
    // old socket's packets are refused.
    RtpTestStream stream(testKey, testIv);
    UdpPeer newSocket(io, "127.0.0.1");
    send(stream.audioPacket(1, 1000));
    settle();
    send(stream.audioPacket(2, 1352), &newSocket);
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 1352u) << "another socket of a playing stream";

    receiver->requestReset();
    send(stream.audioPacket(9, 5000), &newSocket);
    send(stream.audioPacket(3, 1704)); // the old stream's socket is no longer the stream's
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getReadPosition(), 5000u);
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 5352u);
}

/** Audio packets (sequence, timestamp) and where the queue stands after them. */
struct JumpCase
{
    std::string name;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> packets;
    std::uint64_t readPosition;
    std::uint64_t writePosition;

    friend void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }
};

// The first packet that no longer fits a ring that has not been read from ends the stream.
constexpr std::uint16_t packetsBeyondTheRing = SampleFifo::capacityFrames / 352 + 1;

class RtpReceiverJump : public RtpReceiverTest, public testing::WithParamInterface<JumpCase>
{
};

TEST_P(RtpReceiverJump, RestartsTheQueueOnlyWhenConfirmed)
{
    RtpTestStream stream(testKey, testIv);
    for (const auto& [seq, ts] : GetParam().packets)
        send(stream.audioPacket(seq, ts));
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getReadPosition(), GetParam().readPosition);
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), GetParam().writePosition);
}

// One far packet followed by the timeline is ignored; a far packet followed by two more in step
// restarts the queue at the second follower, so the jump packet and the first follower are not
// queued; a follower may skip a sequence number; far packets that are far from each other never
// confirm; and a packet back on the timeline cancels the pending jump.
INSTANTIATE_TEST_SUITE_P(
    Table, RtpReceiverJump,
    testing::Values(
        JumpCase { "onePacketFarAheadIsIgnored", { { 1, 1000 }, { 2, 1000 + farAhead }, { 2, 1352 } }, 1000, 1704 },
        JumpCase { "followedByTwoPacketsRestarts",
                   { { 1, 1000 }, { 2, 1000 + farAhead }, { 3, 1000 + farAhead + 352 }, { 4, 1000 + farAhead + 704 } },
                   1000 + farAhead + 704, 1000 + farAhead + 1056 },
        JumpCase { "followersMayMissAPacket",
                   { { 1, 1000 }, { 2, 1000 + farAhead }, { 4, 1000 + farAhead + 704 }, { 5, 1000 + farAhead + 1056 } },
                   1000 + farAhead + 1056, 1000 + farAhead + 1408 },
        JumpCase { "scatteredPacketsFarAheadNeverConfirm",
                   { { 1, 1000 }, { 2, 1000 + farAhead }, { 3, 1000 + 2 * farAhead }, { 4, 1000 + 3 * farAhead },
                     { 5, 1000 + 4 * farAhead } },
                   1000, 1352 },
        JumpCase { "theTimelineGoingOnCancelsTheJump",
                   { { 1, 1000 }, { 2, 1000 + farAhead }, { 2, 1352 }, { 3, 1000 + farAhead + 352 },
                     { 4, 1000 + farAhead + 704 } },
                   1000, 1704 },
        // A reader more than a ring behind: the next packet of the timeline restarts the
        // queue at once, as there is no jump to confirm.
        JumpCase { "nextPacketBeyondTheRingRestartsAtOnce", [] {
                       // packetsBeyondTheRing consecutive packets with nothing read: the last no
                       // longer fits the ring and restarts the queue at its own timestamp.
                       std::vector<std::pair<std::uint16_t, std::uint32_t>> packets;
                       for (std::uint16_t i = 0; i < packetsBeyondTheRing; ++i)
                           packets.emplace_back(i, 1000 + i * 352u);
                       return packets;
                   }(),
                   1000 + (packetsBeyondTheRing - 1) * 352, 1000 + packetsBeyondTheRing * 352 }),
    [](const testing::TestParamInfo<JumpCase>& info) { return info.param.name; });

// A queue that nobody reads fills up; the packet that no longer fits restarts it, and the
// frames thrown away are counted once, for the owner to log.
TEST_F(RtpReceiverTest, AnOverflowIsCountedWithTheFramesItThrewAway)
{
    // The packets fill the ring and the last one restarts it, so one overflow throws away every
    // earlier packet, (packetsBeyondTheRing − 1) × 352 frames.
    RtpTestStream stream(testKey, testIv);
    for (std::uint16_t i = 0; i < packetsBeyondTheRing; ++i)
        send(stream.audioPacket(i, 1000 + i * 352u));
    settle();
    // takeTrouble returns the counts and clears them, so a second call finds nothing.
    const auto trouble = receiver->takeTrouble();
    EXPECT_EQ(trouble.overflows, 1u);
    EXPECT_EQ(trouble.framesDropped, (packetsBeyondTheRing - 1) * 352u);
    EXPECT_EQ(trouble.dryRuns, 0u);
    EXPECT_FALSE(receiver->takeTrouble().any()) << "taken once";
}

// A packet the decoder refuses is dropped and counted, for the owner to log in its own
// words; the stream goes on with the next good packet.
TEST_F(RtpReceiverTest, APacketThatDoesNotDecodeIsDroppedAndCounted)
{
    RtpTestStream stream(testKey, testIv);
    send(stream.audioPacket(1, 1000));
    // Encrypted with the right key, so the payload decrypts, but its 64 bytes of 0xFF are refused
    // by the decoder.
    send(makeAudioPacket(2, 1352, encryptPayload(Bytes(64, 0xFF), testKey, testIv)));
    send(stream.audioPacket(3, 1704));
    settle();
    // Packet 3 still lands: the write position ends at 1704 + 352.
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 2056u);
    const auto trouble = receiver->takeTrouble();
    EXPECT_EQ(trouble.undecodable, 1u);
    EXPECT_EQ(trouble.overflows, 0u);
    EXPECT_FALSE(receiver->takeTrouble().any()) << "taken once";
}

// After the sender ends its stream, what it sent plays out and later packets are refused,
// until the next stream begins.
TEST_F(RtpReceiverTest, AnEndedStreamPlaysOutAndTakesNothingMoreUntilTheNextStream)
{
    RtpTestStream stream(testKey, testIv);
    send(stream.audioPacket(1, 1000));
    settle();
    // After endStream the next packet is refused, yet the one queued packet plays out although it
    // holds far less than the pre-buffer.
    receiver->endStream();
    send(stream.audioPacket(2, 1352));
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 1352u) << "nothing taken after the end";
    EXPECT_EQ(queuedFrames(), 352u);

    receiver->prepareToPlay(512, 44'100.0);
    juce::AudioBuffer<float> buffer(2, 512);
    receiver->getNextAudioBlock(juce::AudioSourceChannelInfo(buffer)); // the one packet, then silence
    const auto expected = makeSignal(1000, 352);
    // Frame 351, the packet's last, is still signal on channel 0; frame 352 is already silence.
    EXPECT_EQ(buffer.getSample(0, 351), expected[2 * 351] / 32768.0f);
    EXPECT_EQ(buffer.getSample(1, 352), 0.0f);
    EXPECT_EQ(queuedFrames(), 0u);
    EXPECT_FALSE(receiver->takeTrouble().any()) << "the end of a stream is no fault";

    receiver->requestReset();
    send(stream.audioPacket(3, 9000));
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 9352u) << "a new stream is taken";
}

// A stopped stream takes nothing more; what it left queued waits for the owner's fade and
// is then dropped, and the next stream restarts the queue only after that drop.
TEST_F(RtpReceiverTest, AStoppedStreamIsDroppedBeforeTheNextStreamRestartsTheQueue)
{
    // A 30-second wait keeps the stopped stream's tail queued for the whole test unless
    // dropStoppedStream is called.
    receiver->setStoppedStreamWait(std::chrono::seconds(30)); // longer than the test runs
    RtpTestStream stream(testKey, testIv);
    send(stream.audioPacket(1, 1000));
    send(stream.audioPacket(2, 1352));
    settle();
    receiver->stopStream();
    EXPECT_TRUE(receiver->isStopping());
    send(stream.audioPacket(3, 1704));
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 1704u) << "nothing taken after the stop";

    receiver->requestReset();
    send(stream.audioPacket(4, 9000)); // the new stream's first packet
    // pumpFor gives the receiver time to handle packet 4; the queue must still hold only the old
    // tail, 1704 − 1000 = 704 frames.
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 1704u) << "the queue restarted during the fade";
    EXPECT_EQ(queuedFrames(), 704u);

    // Dropping the tail ends the stop; the settle that follows sends no audio, so the frames that
    // land at 9000 come from packet 4, held back during the fade.
    receiver->dropStoppedStream();
    EXPECT_FALSE(receiver->isStopping());
    EXPECT_EQ(queuedFrames(), 0u) << "the tail is dropped";
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getReadPosition(), 9000u);
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 9352u) << "the new stream is taken after the drop";

    // 352 frames are below the pre-buffer, so the first block after the restart is silent.
    receiver->prepareToPlay(512, 44'100.0);
    juce::AudioBuffer<float> buffer(2, 512);
    receiver->getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f) << "the new stream pre-buffers";
}

// An owner whose audio is not running never drops the tail: the new stream is taken all
// the same once the wait is over, and a stop with nothing queued makes nobody wait.
TEST_F(RtpReceiverTest, ANewStreamIsTakenWhenNobodyDropsTheStoppedOne)
{
    // The test expects the 20 ms wait to have run out by the time settle returns, and the packet
    // at 9000 then to be queued without any call to dropStoppedStream.
    receiver->setStoppedStreamWait(std::chrono::milliseconds(20));
    RtpTestStream stream(testKey, testIv);
    send(stream.audioPacket(1, 1000));
    settle();
    receiver->stopStream();
    receiver->requestReset();
    send(stream.audioPacket(2, 9000));
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 9352u);
    EXPECT_FALSE(receiver->isStopping()) << "the restart took the tail with it";

    // Emptying the queue first shows that stopStream with nothing queued does not enter the
    // stopping state.
    receiver->getSampleFifo().dropQueued();
    receiver->stopStream();
    EXPECT_FALSE(receiver->isStopping()) << "nothing queued, nothing to fade";
}

// Every announced stream has a port and a key of its own. The stream that plays goes on
// with its key while a newer one waits; the newer one begins with its first packet, and
// from then on nothing of the replaced stream is taken. A stream that gave way may still
// be sending: the stream after next never gets its port, so none of its packets meets
// another stream's key.
TEST_F(RtpReceiverTest, EachStreamIsDecryptedOnlyWithItsOwnKeyOnItsOwnPort)
{
    // A fresh receiver with no stream parameters: each stream gets its IV, key and control port
    // through announceStream and the id it returns.
    receiver = std::make_unique<RtpReceiver>(io);
    receiver->onSyncReceived = [this](double) { ++syncs; };
    ASSERT_TRUE(receiver->start());
    // keys[1] and keys[2] differ from testKey and from each other, so a packet decrypted with
    // another stream's key cannot come out as the signal.
    const AesBlock keys[3] = { testKey, { 0x11, 0x22, 0x33 }, { 0x44, 0x55, 0x66 } };
    RtpTestStream first(keys[0], testIv), second(keys[1], testIv), third(keys[2], testIv);
    const auto announce = [&](const AesBlock& key) {
        const auto id = receiver->announceStream(block(testIv), block(key), makeAlacConfig());
        EXPECT_TRUE(receiver->setControlPort(id, control.port()));
        return id;
    };
    // The shared FIFO's write position shows which stream's packets were taken.
    const auto written = [&] { return receiver->getSampleFifo().getWritePosition(); };

    const auto a = announce(keys[0]);
    const auto portA = receiver->getPort(a);
    sender.send(portA, first.audioPacket(1, 1000));
    settle();
    EXPECT_EQ(written(), 1352u);

    const auto b = announce(keys[1]);
    const auto portB = receiver->getPort(b);
    EXPECT_NE(portB, portA);
    sender.send(portA, first.audioPacket(2, 1352)); // the playing stream goes on with its own key
    settle();
    EXPECT_EQ(written(), 1704u);

    UdpPeer newSocket(io, "127.0.0.1");
    // The first packet on port B, from a socket not seen before, makes B the playing stream and
    // restarts the queue at 90,000; A's packet after it is refused and A loses its port.
    newSocket.send(portB, second.audioPacket(500, 90'000)); // the new stream begins
    sender.send(portA, first.audioPacket(3, 1704));        // the replaced one is not taken
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getReadPosition(), 90'000u);
    EXPECT_EQ(written(), 90'352u);
    EXPECT_EQ(receiver->getPort(a), 0) << "a replaced stream has no port";

    // The third stream's port is neither A's nor B's, so packets still sent to A can never meet
    // C's key.
    const auto c = announce(keys[2]);
    const auto portC = receiver->getPort(c);
    EXPECT_NE(portC, portA) << "the port of the stream that gave way last";
    EXPECT_NE(portC, portB) << "the port of the stream that plays";
    newSocket.send(portB, second.audioPacket(501, 90'352));
    sender.send(portA, first.audioPacket(4, 2056));
    settle();
    // Only B's next packet is taken: 90,352 + 352.
    EXPECT_EQ(written(), 90'704u);
}

TEST_F(RtpReceiverTest, DatagramsFromAForeignAddressAreIgnored)
{
    receiver->setPeerAddress(asio::ip::make_address("127.0.0.1"));
    UdpPeer stranger(io, "127.0.0.2", control.port()); // the control port's number, another host
    RtpTestStream stream(testKey, testIv);
    send(stream.audioPacket(1, 5000), &stranger);
    send(makeSyncPacket(1), &stranger);
    send(stream.retransmittedPacket(1, 5000), &stranger);
    settle();
    EXPECT_EQ(syncs.load(), 1);
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 0u);

    send(stream.audioPacket(1, 5000));
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 5352u);
}

// One datagram that must leave the queue empty.
struct DroppedCase
{
    std::string name;
    Bytes datagram;

    friend void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }
};

class RtpReceiverDrops : public RtpReceiverTest, public testing::WithParamInterface<DroppedCase>
{
};

TEST_P(RtpReceiverDrops, QueuesNothing)
{
    send(GetParam().datagram);
    settle();
    EXPECT_EQ(queuedFrames(), 0u);
}

Bytes encrypted(const Bytes& frame) { return encryptPayload(frame, testKey, testIv); }

// Each row fails one check: 11 bytes, under a 12-byte header; a retransmission of 15 bytes, under
// its 4-byte outer plus 12-byte inner header; a payload that is not an encrypted frame; a frame of
// 400 frames in a stream of 352; and payload type 0x52.
INSTANTIATE_TEST_SUITE_P(
    Table, RtpReceiverDrops,
    testing::Values(
        DroppedCase { "shorterThanAHeader", { 0x80, 0x60, 0, 1, 0, 0, 3, 0xE8, 0, 0, 0 } },
        DroppedCase { "retransmissionShorterThanSixteenBytes", { 0x80, 0xD6, 0, 1, 0x80, 0x60, 0, 1, 0, 0, 3, 0xE8, 0, 0, 0 } },
        DroppedCase { "undecodablePayload", makeAudioPacket(1, 1000, Bytes(300, 0xA5)) },
        DroppedCase { "moreFramesThanTheStreamsFrameLength",
                      makeAudioPacket(1, 1000, encrypted(makeUncompressedAlacFrame(makeSignal(1000, 400), 2, 352))) },
        DroppedCase { "unknownPayloadType", makeRtpPacket(0x52, true, 1, 1000, Bytes(20, 0)) }),
    [](const testing::TestParamInfo<DroppedCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// A stream played while other datagrams arrive

/** Where the other datagrams come from. */
enum class From
{
    anotherPortOfTheSender,
    theStreamsPort,
    theControlPort
};

using Interference = std::vector<Bytes> (*)(RtpTestStream& stream, std::uint16_t seq, std::uint32_t ts);

struct InterferenceCase
{
    std::string name;
    From from;
    Interference datagrams; // sent after the stream's packet (seq, ts)

    friend void PrintTo(const InterferenceCase& c, std::ostream* os) { *os << c.name; }
};

class RtpReceiverInterference : public RtpReceiverTest, public testing::WithParamInterface<InterferenceCase>
{
protected:
    // Packet 50 is withheld until requested, so the hole is sequence 150 at 5000 + 50 × 352 =
    // 22,600; holeSeq and holeTimestamp below repeat these values for the table's lambdas.
    static constexpr std::uint32_t base = 5000;
    static constexpr int packets = 100;
    static constexpr int withheld = 50; // sent only when asked for
    static constexpr std::uint16_t firstSeq = 100;
    static constexpr std::uint32_t holeTs = base + withheld * 352;
};

TEST_P(RtpReceiverInterference, PulledAudioIsTheSentAudio)
{
    receiver->setPeerAddress(asio::ip::make_address("127.0.0.1"));
    UdpPeer other(io, "127.0.0.1");
    // The row picks which socket sends the interfering datagrams.
    auto* from = GetParam().from == From::anotherPortOfTheSender ? &other
                 : GetParam().from == From::theStreamsPort      ? &sender
                                                                 : &control;
    RtpTestStream stream(testKey, testIv);
    settle();
    for (int i = 0; i < packets; ++i)
    {
        const auto seq = static_cast<std::uint16_t>(firstSeq + i);
        const auto ts = base + static_cast<std::uint32_t>(i) * 352;
        if (i != withheld)
            send(stream.audioPacket(seq, ts));
        // Interference follows packets 5, 15, … 95, ten batches in all, each right after the
        // stream's own packet for that slot.
        if (i % 10 == 5)
            for (const auto& datagram : GetParam().datagrams(stream, seq, ts))
                send(datagram, from);
    }
    settle();
    EXPECT_EQ(control.requests(), (std::vector<Request> { { firstSeq + withheld, 1 } }));
    EXPECT_TRUE(sender.requests().empty());
    EXPECT_TRUE(other.requests().empty());
    // The genuine retransmission fills the hole; each settle sent one sync from the control port,
    // three in all, so no sync from a row is counted.
    send(stream.retransmittedPacket(firstSeq + withheld, holeTs), &control);
    settle();

    EXPECT_EQ(syncs.load(), 3) << "only the control port's sync packets";
    EXPECT_EQ(receiver->getSampleFifo().getReadPosition(), base);
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), base + packets * 352);
    constexpr int blockFrames = 512;
    receiver->prepareToPlay(blockFrames, 44100.0);
    juce::AudioBuffer<float> buffer(2, blockFrames);
    // 35,200 frames give 68 whole 512-frame blocks, and each frame is compared with the signal at
    // its timestamp, so any interfering payload that was queued would show as a mismatch.
    for (int b = 0; b < packets * 352 / blockFrames; ++b)
    {
        receiver->getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
        for (int i = 0; i < blockFrames; ++i)
        {
            const auto ts = base + static_cast<std::uint64_t>(b * blockFrames + i);
            ASSERT_EQ(buffer.getSample(0, i), sampleAt(ts, 0)) << "frame " << ts;
            ASSERT_EQ(buffer.getSample(1, i), sampleAt(ts, 1)) << "frame " << ts;
        }
    }
}

/** An audio packet at `ts` whose content belongs elsewhere: decodes, but is not the stream. */
Bytes wrongAudio(RtpTestStream& stream, std::uint16_t seq, std::uint32_t ts)
{
    // A decodable payload of the same signal, but for ts + 7: queued at ts, its frames would be 7
    // frames off.
    return makeAudioPacket(seq, ts, stream.payloadAt(ts + 7));
}

Bytes wrongRetransmission(RtpTestStream& stream, std::uint16_t seq, std::uint32_t ts)
{
    return makeRetransmittedAudioPacket(seq, ts, stream.payloadAt(ts + 7));
}

constexpr std::uint16_t holeSeq = 150;
constexpr std::uint32_t holeTimestamp = 5000 + 50 * 352;

INSTANTIATE_TEST_SUITE_P(
    Table, RtpReceiverInterference,
    testing::Values(
        InterferenceCase { "audioFromAnotherPort", From::anotherPortOfTheSender,
                           [](RtpTestStream& stream, std::uint16_t seq, std::uint32_t ts) {
                               // One packet three slots ahead, one a million frames ahead, and one
                               // posing as the withheld packet.
                               return std::vector<Bytes> { wrongAudio(stream, seq + 3, ts + 3 * 352),
                                                           wrongAudio(stream, seq + 1000, ts + farAhead),
                                                           wrongAudio(stream, holeSeq, holeTimestamp) };
                           } },
        InterferenceCase { "garbageFromAnotherPort", From::anotherPortOfTheSender,
                           [](RtpTestStream&, std::uint16_t seq, std::uint32_t ts) {
                               return std::vector<Bytes> { makeAudioPacket(seq + 3, ts + 3 * 352, garbagePayload(ts)),
                                                           makeAudioPacket(seq + 1000, ts + farAhead, garbagePayload(seq)) };
                           } },
        InterferenceCase { "garbageFromTheStreamsPort", From::theStreamsPort,
                           [](RtpTestStream&, std::uint16_t seq, std::uint32_t ts) {
                               return std::vector<Bytes> { makeAudioPacket(seq + 3, ts + 3 * 352, garbagePayload(ts)),
                                                           makeAudioPacket(seq + 1000, ts + farAhead, garbagePayload(seq)),
                                                           makeAudioPacket(holeSeq, holeTimestamp, garbagePayload(ts + 1)) };
                           } },
        // A forged packet that happens to decode, far ahead, as if from the stream itself.
        InterferenceCase { "decodablePacketFarAheadFromTheStreamsPort", From::theStreamsPort,
                           [](RtpTestStream& stream, std::uint16_t seq, std::uint32_t ts) {
                               return std::vector<Bytes> { stream.audioPacket(seq + 1000, ts + farAhead) };
                           } },
        InterferenceCase { "syncFromAnotherPort", From::anotherPortOfTheSender,
                           [](RtpTestStream&, std::uint16_t, std::uint32_t ts) {
                               return std::vector<Bytes> { makeSyncPacket(ts) };
                           } },
        InterferenceCase { "syncFromTheStreamsPort", From::theStreamsPort,
                           [](RtpTestStream&, std::uint16_t, std::uint32_t ts) {
                               return std::vector<Bytes> { makeSyncPacket(ts) };
                           } },
        InterferenceCase { "retransmissionsFromAnotherPort", From::anotherPortOfTheSender,
                           [](RtpTestStream& stream, std::uint16_t seq, std::uint32_t ts) {
                               // Retransmissions from the wrong port: one for the hole, one for a
                               // packet already received, and one far ahead.
                               return std::vector<Bytes> { wrongRetransmission(stream, holeSeq, holeTimestamp),
                                                           wrongRetransmission(stream, seq - 2, ts - 2 * 352),
                                                           wrongRetransmission(stream, seq + 1000, ts + farAhead) };
                           } },
        // Nothing ahead of the timeline was asked for.
        InterferenceCase { "retransmissionsAheadFromTheControlPort", From::theControlPort,
                           [](RtpTestStream& stream, std::uint16_t seq, std::uint32_t ts) {
                               return std::vector<Bytes> { wrongRetransmission(stream, seq + 3, ts + 3 * 352),
                                                           stream.retransmittedPacket(seq + 1000, ts + farAhead) };
                           } }),
    [](const testing::TestParamInfo<InterferenceCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Flush

struct FlushCase
{
    // A flush point, whether stale packets arrive after it, and where the resumed stream starts.
    std::string name;
    RtpFlushPoint point;
    bool inFlight; // packets sent before the flush arrive after it
    std::uint16_t resumeSeq;
    std::uint32_t resumeTs;

    friend void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }
};

class RtpReceiverFlush : public RtpReceiverTest, public testing::WithParamInterface<FlushCase>
{
protected:
    static constexpr std::uint32_t base = 5000;
    static constexpr int packets = 100; // more than the pre-buffer
    static constexpr int blockFrames = 512;

    // packets consecutive packets, each 352 frames on from the last.
    void sendStream(RtpTestStream& stream, std::uint16_t firstSeq, std::uint32_t firstTs)
    {
        for (int i = 0; i < packets; ++i)
            send(stream.audioPacket(static_cast<std::uint16_t>(firstSeq + i), firstTs + static_cast<std::uint32_t>(i) * 352));
    }

    /** Pulls one block; true when it is the test signal from `ts` on, false when silent. */
    bool pull(std::uint64_t ts)
    {
        juce::AudioBuffer<float> buffer(2, blockFrames);
        receiver->getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
        if (buffer.getMagnitude(0, blockFrames) == 0.0f) // every channel
            return false;
        for (int i = 0; i < blockFrames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (buffer.getSample(ch, i) != sampleAt(ts + static_cast<std::uint64_t>(i), ch))
                {
                    // ADD_FAILURE marks the test failed while still returning false, so the
                    // caller's own check names the block too.
                    ADD_FAILURE() << "frame " << ts + static_cast<std::uint64_t>(i) << " is not the signal";
                    return false;
                }
        return true;
    }
};

TEST_P(RtpReceiverFlush, DropsWhatIsQueuedAndPreBuffersTheResumedStream)
{
    const auto& c = GetParam();
    RtpTestStream stream(testKey, testIv);
    receiver->prepareToPlay(blockFrames, 44100.0);
    settle();
    sendStream(stream, 100, base);
    settle();
    ASSERT_TRUE(pull(base));

    // flush empties the queue at once: the next block is silent.
    receiver->flush(c.point);
    EXPECT_FALSE(pull(base + blockFrames)) << "the old stream is not heard after the flush";
    EXPECT_EQ(queuedFrames(), 0u);
    if (c.inFlight)
    {
        // Packets 198 and 199 and the retransmitted 150 all come from before the flush point's
        // sequence 200, so none of them is queued.
        send(stream.audioPacket(198, base + 98 * 352));
        send(stream.audioPacket(199, base + 99 * 352));
        send(stream.retransmittedPacket(150, base + 50 * 352), &control);
        settle();
        EXPECT_EQ(queuedFrames(), 0u) << "nothing from before the flush point";
    }

    // The resumed stream is held back until the pre-buffer is full again...
    for (int i = 0; i < 80; ++i)
        send(stream.audioPacket(static_cast<std::uint16_t>(c.resumeSeq + i), c.resumeTs + static_cast<std::uint32_t>(i) * 352));
    // 80 resumed packets, 28,160 frames, are queued from resumeTs but fall short of the
    // pre-buffer, so the block is silent.
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getReadPosition(), c.resumeTs);
    EXPECT_FALSE(pull(c.resumeTs));

    // ...and then played from its first frame on.
    for (int i = 80; i < packets; ++i)
        send(stream.audioPacket(static_cast<std::uint16_t>(c.resumeSeq + i), c.resumeTs + static_cast<std::uint32_t>(i) * 352));
    settle();
    // The move from the old stream to the resumed one asks for nothing.
    EXPECT_TRUE(control.requests().empty());
    for (int b = 0; b < packets * 352 / blockFrames; ++b)
        ASSERT_TRUE(pull(c.resumeTs + static_cast<std::uint64_t>(b) * blockFrames)) << "block " << b;
}

RtpFlushPoint flushPoint(std::optional<std::uint16_t> seq, std::optional<std::uint32_t> rtpTime)
{
    return { seq, rtpTime };
}

// 5000 + 100 × 352 = 40,200: the timestamp just past the last packet of the first stream.
constexpr std::uint32_t afterTheStream = 5000 + 100 * 352;

// In seekBack the resumed timestamp 5000 lies behind the in-flight packets, which must be refused
// all the same; when only one field of the point is known, the in-flight packets must still be
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, RtpReceiverFlush,
    testing::Values(
        FlushCase { "pause", flushPoint(200, afterTheStream), true, 200, afterTheStream },
        FlushCase { "seekForward", flushPoint(200, afterTheStream + 5'000'000), true, 200, afterTheStream + 5'000'000 },
        FlushCase { "seekBack", flushPoint(200, 5000), true, 200, 5000 },
        FlushCase { "onlySequenceNumberKnown", flushPoint(200, std::nullopt), true, 200, afterTheStream },
        FlushCase { "onlyRtpTimeKnown", flushPoint(std::nullopt, afterTheStream), true, 200, afterTheStream },
        FlushCase { "noRtpInfo", flushPoint(std::nullopt, std::nullopt), false, 200, afterTheStream },
        // Far from the flush point, a packet is not one that was in flight.
        FlushCase { "senderNumbersAfresh", flushPoint(200, afterTheStream), true, 30000, 3'000'000'000u }),
    [](const testing::TestParamInfo<FlushCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// A system without IPv6

TEST_F(RtpReceiverTest, FallsBackToIpv4WhenIpv6SocketsCannotBeMade)
{
    std::string whyNot;
    // failIpv6SocketsFromNowOn makes later IPv6 sockets fail to open, or reports why it cannot, in
    // which case the test is skipped.
    if (!failIpv6SocketsFromNowOn(whyNot))
        GTEST_SKIP() << whyNot;
    asio::error_code error;
    udp::socket probe(io);
    // A probe confirms the failure shows as address_family_not_supported before the receiver is
    // rebuilt.
    probe.open(udp::v6(), error);
    ASSERT_EQ(error, asio::error::address_family_not_supported);

    // The rebuilt receiver must log its IPv4 fallback, still get a port and receive over IPv4.
    make(makeAlacConfig());
    EXPECT_TRUE(log.contains("IPv6 is not available, receiving RTP on IPv4 only"));
    ASSERT_NE(receiver->getPort(), 0);
    RtpTestStream stream(testKey, testIv);
    send(stream.audioPacket(1, 1000));
    send(stream.audioPacket(2, 1352));
    settle();
    EXPECT_EQ(receiver->getSampleFifo().getWritePosition(), 1704u);
}

// ---------------------------------------------------------------------------------------
// Decryption and decoding

struct DecodeCase
{
    std::string name;
    std::vector<std::int16_t> samples; // interleaved stereo
    bool compressed;
    std::size_t payloadSize;           // 0: not checked

    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class RtpReceiverDecode : public RtpReceiverTest, public testing::WithParamInterface<DecodeCase>
{
};

TEST_P(RtpReceiverDecode, IsBitExact)
{
    const auto& c = GetParam();
    const auto frames = c.samples.size() / 2;
    // Either the test encoder's compressed frame or an uncompressed frame built for a 352-frame
    // stream.
    const auto frame = c.compressed ? AlacTestEncoder().encode(c.samples) : makeUncompressedAlacFrame(c.samples, 2, 352);
    if (c.payloadSize != 0)
    {
        ASSERT_EQ(frame.size(), c.payloadSize);
    }
    const auto payload = encryptPayload(frame, testKey, testIv);
    std::vector<std::int16_t> decoded(352 * 2);
    // bytes goes in as the buffer's capacity, 352 × 2 × 2 = 1408, and must come back as the
    // decoded length, 4 bytes per stereo frame.
    std::size_t bytes = decoded.size() * sizeof(std::int16_t);
    ASSERT_TRUE(receiver->decryptAndDecode(reinterpret_cast<std::uint8_t*>(decoded.data()), &bytes, payload.data(),
                                           payload.size()));
    ASSERT_EQ(bytes, frames * 2 * sizeof(std::int16_t));
    decoded.resize(frames * 2);
    EXPECT_EQ(decoded, c.samples);
}

// The signal with its first frame set to the 16-bit extremes, 32767 on the left and -32768 on the
// right.
std::vector<std::int16_t> extremes()
{
    auto samples = makeSignal(0, 352);
    samples[0] = 0x7FFF;
    samples[1] = static_cast<std::int16_t>(0x8000);
    return samples;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RtpReceiverDecode,
    testing::Values(
        // 23 header bits, 352 x 32 sample bits and 3 end bits: 1,412 bytes, a 4-byte clear tail.
        DecodeCase { "uncompressedFullFrame", extremes(), false, 1412 },
        // 248 frames with their count: exactly 1,000 bytes, 992 encrypted and 8 in clear.
        DecodeCase { "uncompressedPartialFrame", makeSignal(5000, 248), false, 1000 },
        DecodeCase { "encodedFullFrame", makeSignal(123, 352), true, 0 },
        DecodeCase { "encodedSilence", std::vector<std::int16_t>(352 * 2, 0), true, 0 },
        DecodeCase { "encodedPartialFrame", makeSignal(999, 100), true, 0 }),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST_F(RtpReceiverTest, DecodedSamplesBecomeExactFloatsOnTheAudioSide)
{
    const auto stream = std::make_unique<RtpTestStream>(testKey, testIv);
    settle();
    // Packet 0 carries the extremes and packets 1 to 93 the plain signal, queued from timestamp 0.
    send(makeAudioPacket(0, 0, encryptPayload(makeUncompressedAlacFrame(extremes(), 2, 352), testKey, testIv)));
    for (int i = 1; i < 94; ++i)
        send(stream->audioPacket(static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i) * 352));
    settle();

    juce::AudioBuffer<float> buffer(2, 512);
    receiver->prepareToPlay(512, 48000.0);
    receiver->getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
    // 32767 / 32768 and -32768 / 32768 are both exact in float, here at a 48 kHz rate.
    EXPECT_EQ(buffer.getSample(0, 0), 0.999969482421875f);
    EXPECT_EQ(buffer.getSample(1, 0), -1.0f);
    for (int i = 1; i < 512; ++i)
    {
        ASSERT_EQ(buffer.getSample(0, i), sampleAt(static_cast<std::uint64_t>(i), 0)) << i;
        ASSERT_EQ(buffer.getSample(1, i), sampleAt(static_cast<std::uint64_t>(i), 1)) << i;
    }
}

// ---------------------------------------------------------------------------------------
// The audio side

/** Restarts the FIFO at `start` with `frames` frames of the test signal queued. */
void queueSignal(SampleFifo& fifo, std::uint64_t start, std::size_t frames)
{
    // The FIFO restarts at start, so the frames written there are exactly what is queued.
    fifo.reset(start);
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
    {
        samples[2 * i] = sampleAt(start + i, 0);
        samples[2 * i + 1] = sampleAt(start + i, 1);
    }
    ASSERT_EQ(fifo.write(samples.data(), frames, start), SampleFifo::Result::ok);
}

struct PullCase
{
    std::string name;
    int channels;
    int preparedFrames;
    int blockFrames;
    bool readLockBusy;
    bool expectAudio;

    friend void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }
};

class RtpReceiverPull : public RtpReceiverTest, public testing::WithParamInterface<PullCase>
{
};

TEST_P(RtpReceiverPull, PlaysQueuedFramesOrSilence)
{
    const auto& c = GetParam();
    auto& fifo = receiver->getSampleFifo();
    constexpr std::uint64_t start = 3000;
    // Exactly the pre-buffer is queued, enough for a stereo block to play.
    queueSignal(fifo, start, SampleFifo::prebufferFrames);

    receiver->prepareToPlay(c.preparedFrames, 44100.0);
    // The block covers samples 5 to 5 + blockFrames of a buffer 10 samples longer, so samples
    // before and after it show whether anything outside was touched.
    juce::AudioBuffer<float> buffer(c.channels, c.blockFrames + 10);
    buffer.clear();
    for (int ch = 0; ch < c.channels; ++ch)
        buffer.setSample(ch, 5, 0.5f); // inside the block: must be overwritten
    {
        // When the row asks, the holder keeps the FIFO's read lock for the whole call.
        std::optional<tandrel::test::ReadLockHolder> busy;
        if (c.readLockBusy)
            busy.emplace(fifo);
        receiver->getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 5, c.blockFrames));
    }

    // Silence must cover the whole buffer, clearing the 0.5 placed inside the block; the read
    // position is checked right after this one call.
    if (!c.expectAudio)
    {
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(buffer.getMagnitude(ch, 0, buffer.getNumSamples()), 0.0f);
        EXPECT_EQ(fifo.getReadPosition(), start) << "nothing consumed";
        return;
    }
    EXPECT_EQ(fifo.getReadPosition(), start + static_cast<std::uint64_t>(c.blockFrames));
    for (int i = 0; i < c.blockFrames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(buffer.getSample(ch, 5 + i), sampleAt(start + static_cast<std::uint64_t>(i), ch)) << i;
    // Sample 4, just before the block, must stay untouched.
    EXPECT_EQ(buffer.getSample(0, 4), 0.0f);
}

// With 128 frames prepared and 1000 asked for, the block is filled in several reads; a destination
// that is not two channels gets silence.
INSTANTIATE_TEST_SUITE_P(Table, RtpReceiverPull,
                         testing::Values(PullCase { "stereo", 2, 512, 512, false, true },
                                         PullCase { "blockLongerThanPreparedIsReadInPieces", 2, 128, 1000, false, true },
                                         PullCase { "monoDestinationIsSilent", 1, 512, 512, false, false },
                                         PullCase { "sixChannelDestinationIsSilent", 6, 512, 512, false, false },
                                         PullCase { "busyReadLockGivesSilence", 2, 512, 512, true, false }),
                         [](const testing::TestParamInfo<PullCase>& info) { return info.param.name; });

// While the read lock is busy (a reset, or a late packet landing where the reader is) the
// block plays as silence, but its frames must still be used up: otherwise playback falls
// one block further behind the sender every time.
TEST_F(RtpReceiverTest, BlockRefusedByABusyReadLockStillTakesItsFrames)
{
    auto& fifo = receiver->getSampleFifo();
    constexpr std::uint64_t start = 3000;
    // 4096 frames beyond the pre-buffer leave room for the three blocks pulled here.
    constexpr std::size_t queued = SampleFifo::prebufferFrames + 4096;
    queueSignal(fifo, start, queued);
    receiver->prepareToPlay(512, 44100.0);
    juce::AudioBuffer<float> buffer(2, 512);
    receiver->getNextAudioBlock(juce::AudioSourceChannelInfo(buffer)); // plays frames 3000..3511

    {
        tandrel::test::ReadLockHolder busy(fifo);
        // The busy call plays silence but still moves past frames 3512 to 4023, so the next block
        // starts at start + 1024.
        receiver->getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
    }
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);

    receiver->getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(buffer.getSample(0, i), sampleAt(start + 1024 + static_cast<std::uint64_t>(i), 0)) << i;

    // Counted apart from a stream that ran dry, so that a report tells the two apart.
    const auto trouble = receiver->takeTrouble();
    EXPECT_EQ(trouble.busyBlocks, 1u);
    EXPECT_EQ(trouble.busyFrames, 512u);
    EXPECT_EQ(trouble.silentBlocks, 0u);
    EXPECT_EQ(trouble.dryRuns, 0u);
}

// ---------------------------------------------------------------------------------------
// Configuration and life cycle

struct ConfigCase
{
    std::string name;
    std::size_t ivSize;
    std::size_t keySize;
    ALACSpecificConfig config;
    std::string error; // empty: accepted

    friend void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }
};

// Captureless lambdas convert to this function pointer; each row changes one field of a valid
// config.
ALACSpecificConfig configWith(void (*change)(ALACSpecificConfig&))
{
    auto config = makeAlacConfig();
    change(config);
    return config;
}

class RtpReceiverConfig : public RtpReceiverTest, public testing::WithParamInterface<ConfigCase>
{
};

TEST_P(RtpReceiverConfig, AcceptsOnlyACompleteValidSet)
{
    const auto& c = GetParam();
    // Zero-filled blocks of the row's sizes: only their sizes decide acceptance.
    const juce::MemoryBlock iv(c.ivSize, true), key(c.keySize, true);
    const bool accepted = receiver->setStreamParameters(iv, key, c.config);
    EXPECT_EQ(accepted, c.error.empty());
    if (!c.error.empty())
    {
        EXPECT_TRUE(log.contains(c.error));
        // The earlier parameters stay in force: the stream still decodes.
        RtpTestStream stream(testKey, testIv);
        // SetUp set testKey and testIv, so a payload of that stream still decoding shows the
        // refused set changed nothing.
        const auto payload = stream.payloadAt(0);
        std::vector<std::uint8_t> out(352 * 4);
        std::size_t bytes = out.size();
        EXPECT_TRUE(receiver->decryptAndDecode(out.data(), &bytes, payload.data(), payload.size()));
    }
}

// Frame length 4096 is accepted while 0 and 4097 are refused; a compatible version of 1, one
// channel and 24-bit samples are refused too.
INSTANTIATE_TEST_SUITE_P(
    Table, RtpReceiverConfig,
    testing::Values(
        ConfigCase { "valid", 16, 16, makeAlacConfig(), "" },
        ConfigCase { "largestFrameLength", 16, 16, makeAlacConfig(4096), "" },
        ConfigCase { "shortIv", 8, 16, makeAlacConfig(), "Invalid AES IV data" },
        ConfigCase { "longKey", 16, 32, makeAlacConfig(), "Invalid AES key data" },
        ConfigCase { "emptyKey", 16, 0, makeAlacConfig(), "Invalid AES key data" },
        ConfigCase { "frameLengthZero", 16, 16, makeAlacConfig(0), "Failed to initialse ALAC Decoder" },
        ConfigCase { "frameLengthTooLong", 16, 16, makeAlacConfig(4097), "Failed to initialse ALAC Decoder" },
        ConfigCase { "incompatibleVersion", 16, 16, configWith([](auto& c) { c.compatibleVersion = 1; }),
                     "Failed to initialse ALAC Decoder" },
        ConfigCase { "mono", 16, 16, configWith([](auto& c) { c.numChannels = 1; }), "Failed to initialse ALAC Decoder" },
        ConfigCase { "24Bit", 16, 16, configWith([](auto& c) { c.bitDepth = 24; }), "Failed to initialse ALAC Decoder" }),
    [](const testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST_F(RtpReceiverTest, RefusedSingleSettingStopsDecodingUntilReplaced)
{
    RtpTestStream stream(testKey, testIv);
    const auto payload = stream.payloadAt(0);
    std::vector<std::uint8_t> out(352 * 4);
    std::size_t bytes = out.size();

    // Unlike a refused setStreamParameters, a refused single setting leaves decoding off: the
    // empty key is logged and decoding fails until a valid key is set.
    receiver->setAesKey(juce::MemoryBlock());
    EXPECT_TRUE(log.contains("Invalid AES key data"));
    EXPECT_FALSE(receiver->decryptAndDecode(out.data(), &bytes, payload.data(), payload.size()));
    receiver->setAesKey(block(testKey));
    // decryptAndDecode overwrites bytes with the decoded length, so it is reset to the buffer size
    // before each call.
    bytes = out.size();
    EXPECT_TRUE(receiver->decryptAndDecode(out.data(), &bytes, payload.data(), payload.size()));

    // A frame length of 5000 is refused like 4097, and decoding stops again.
    receiver->setAlacSpecificConfig(makeAlacConfig(5000));
    EXPECT_TRUE(log.contains("Failed to initialse ALAC Decoder"));
    bytes = out.size();
    EXPECT_FALSE(receiver->decryptAndDecode(out.data(), &bytes, payload.data(), payload.size()));
}

TEST_F(RtpReceiverTest, SecondStartOnlyLogs)
{
    // SetUp already started this receiver, so a second start returns false and only logs.
    EXPECT_FALSE(receiver->start());
    EXPECT_TRUE(log.contains("RtpReceiver already running, not starting"));
}

TEST_F(RtpReceiverTest, DestructionEndsTheReceiveThreadWithoutKillingIt)
{
    // settle first, so the receive thread is known to be running and handling datagrams.
    settle();
    receiver.reset();
    // The receive thread must end on its own during destruction, which the log shows by holding no
    // "Forcibly killed".
    EXPECT_FALSE(log.contains("Forcibly killed"));
}
} // namespace

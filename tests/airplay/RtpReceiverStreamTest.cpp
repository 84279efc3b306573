// test-labels: integration asan tsan

#include "airplay/RtpReceiver.h"

#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/ScriptedSender.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace tandrel::test;
using namespace std::chrono_literals;

struct StreamCase
{
    std::string name;
    AlacFrameKind kind;

    friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

// A scripted sender streams to a receiver over loopback in the frame kinds real senders
// use, losing packets on the way that it resends when asked; the queue must then hold
// exactly the signal sent, frame for frame.
class RtpReceiverStream : public testing::TestWithParam<StreamCase>
{
protected:
    LogCapture log; // before the receive thread starts
    asio::io_context io;
    // The sender opens its RTSP connection here; only its RTP side is used.
    asio::ip::tcp::acceptor rtsp { io, { asio::ip::address_v4::loopback(), 0 } };
};

TEST_P(RtpReceiverStream, QueuesExactlyTheSignalSent)
{
    ScriptedSender sender(asio::ip::make_address("127.0.0.1"), rtsp.local_endpoint().port());
    sender.frameKind = GetParam().kind;
    RtpReceiver receiver(io);
    std::atomic<int> syncs { 0 };
    receiver.onSyncReceived = [&](double) { ++syncs; };
    ASSERT_TRUE(receiver.setStreamParameters(sender.getAesIv(), sender.getAesKey(), makeAlacConfig()));
    receiver.setPeerAddress(asio::ip::make_address("127.0.0.1"));
    receiver.setControlPort(sender.getControlPort()); // as SETUP names it
    ASSERT_TRUE(receiver.start());
    receiver.requestReset();

    constexpr std::uint32_t first = 77000;
    constexpr int packets = 100; // 35,200 frames: past the pre-buffer
    sender.streamAudio(receiver.getPort(), first, packets, 100us, { 5, 40, 41 });
    ASSERT_TRUE(pumpUntil([&] { return sender.answerResendRequests() >= 3; }, 10s)) << "the lost packets are resent";
    // Datagrams from one socket are handled in order: once this sync is reported, so are
    // the resent packets before it.
    const int before = syncs;
    sender.sendSync(receiver.getPort(), first);
    ASSERT_TRUE(pumpUntil([&] { return syncs > before; }, 10s));

    constexpr std::size_t frames = packets * 352;
    std::vector<float> samples(frames * 2);
    std::uint64_t start = 0;
    ASSERT_EQ(receiver.getSampleFifo().read(samples.data(), frames, &start), SampleFifo::Result::ok);
    EXPECT_EQ(start, first);
    const auto expected = makeSignal(first, frames);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], static_cast<float>(expected[i]) / 32768.0f) << "frame " << first + i / 2;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RtpReceiverStream,
    testing::Values(StreamCase { "encoded", AlacFrameKind::encoded },
                    StreamCase { "verbatim", AlacFrameKind::verbatim },
                    // PulseAudio's and PipeWire's RAOP sinks: verbatim, no END element.
                    StreamCase { "verbatimWithoutEnd", AlacFrameKind::verbatimWithoutEnd }),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });
} // namespace

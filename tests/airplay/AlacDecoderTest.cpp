// test-labels: unit asan

#include "airplay/AlacDecoder.h"

#include "support/LibavLogRecorder.h"
#include "support/rtp/RtpPacketBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace tandrel::test;

constexpr std::uint32_t frameLength = 352;

enum class Damage
{
    none,
    truncated,     // the last 8 bytes are missing
    trailingBytes, // two bytes of 0xFF follow the frame
};

struct FrameCase
{
    std::string name;
    int channels;
    AlacFrameKind kind;
    std::size_t frames;
    Damage damage;
    std::size_t expectedSize; // 0: not checked
    bool decodes;

    friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
};

class AlacDecoderFrames : public testing::TestWithParam<FrameCase>
{
protected:
    AlacDecoder decoder;

    // What a longer, earlier packet left in the input buffer.
    void leaveStaleBytes() { std::memset(decoder.inputBuffer(), 0xFF, 4096); }
};

std::vector<std::int16_t> samplesFor(const FrameCase& c)
{
    auto stereo = makeBroadbandSignal(77777, c.frames);
    stereo[0] = 0x7FFF;
    stereo[1] = static_cast<std::int16_t>(0x8000);
    if (c.channels == 2)
        return stereo;
    std::vector<std::int16_t> mono;
    for (std::size_t i = 0; i < stereo.size(); i += 2)
        mono.push_back(stereo[i]);
    return mono;
}

Bytes frameFor(const FrameCase& c, const std::vector<std::int16_t>& samples)
{
    Bytes frame;
    switch (c.kind)
    {
    case AlacFrameKind::encoded: frame = AlacTestEncoder(c.channels).encode(samples); break;
    case AlacFrameKind::verbatim: frame = makeUncompressedAlacFrame(samples, c.channels, frameLength); break;
    case AlacFrameKind::verbatimWithoutEnd: frame = makeVerbatimFrameWithoutEnd(samples, c.channels); break;
    }
    if (c.damage == Damage::truncated)
        frame.resize(frame.size() - 8);
    else if (c.damage == Damage::trailingBytes)
        frame.insert(frame.end(), { 0xFF, 0xFF });
    return frame;
}

TEST_P(AlacDecoderFrames, DecodeBitExactOrNotAtAll)
{
    const auto& c = GetParam();
    auto config = makeAlacConfig(frameLength);
    config.numChannels = static_cast<std::uint8_t>(c.channels);
    ASSERT_TRUE(decoder.init(config));
    const auto samples = samplesFor(c);
    const auto frame = frameFor(c, samples);
    if (c.expectedSize != 0)
    {
        ASSERT_EQ(frame.size(), c.expectedSize);
    }

    // As 16-bit samples, from a copy of the caller's bytes.
    leaveStaleBytes();
    std::vector<std::int16_t> pcm(frameLength * 2, 0x5555);
    std::size_t frames = 99;
    EXPECT_EQ(decoder.decode(frame.data(), frame.size(), pcm.data(), frameLength, frames), c.decodes);
    if (!c.decodes)
    {
        EXPECT_EQ(frames, 0u);
        return;
    }
    ASSERT_EQ(frames, c.frames);
    pcm.resize(samples.size());
    EXPECT_EQ(pcm, samples);

    // As floats, from bytes written straight into the decoder's input.
    leaveStaleBytes();
    std::memcpy(decoder.inputBuffer(), frame.data(), frame.size());
    std::vector<float> floats(frameLength * 2 + 1, 5.0f); // one more to see that nothing is written past the frame
    ASSERT_TRUE(decoder.decodeInput(frame.size(), floats.data(), frameLength, frames));
    ASSERT_EQ(frames, c.frames);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(floats[i], static_cast<float>(samples[i]) / 32768.0f) << "sample " << i;
    EXPECT_EQ(floats[samples.size()], 5.0f) << "nothing written past the frame";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AlacDecoderFrames,
    testing::Values(
        // As PulseAudio's and PipeWire's RAOP sinks send them: header with the frame count,
        // samples, no END element; the frame's last bit is padding.
        FrameCase { "verbatimWithoutEnd", 2, AlacFrameKind::verbatimWithoutEnd, 352, Damage::none, 1415, true },
        FrameCase { "verbatimWithoutEndPartialFrame", 2, AlacFrameKind::verbatimWithoutEnd, 100, Damage::none, 407, true },
        FrameCase { "verbatimWithoutEndMono", 1, AlacFrameKind::verbatimWithoutEnd, 352, Damage::none, 711, true },
        FrameCase { "verbatimWithEnd", 2, AlacFrameKind::verbatim, 352, Damage::none, 1412, true },
        FrameCase { "encoded", 2, AlacFrameKind::encoded, 352, Damage::none, 0, true },
        FrameCase { "encodedMono", 1, AlacFrameKind::encoded, 352, Damage::none, 0, true },
        FrameCase { "verbatimWithoutEndLongerThanTheStreamsFrames", 2, AlacFrameKind::verbatimWithoutEnd, 353,
                    Damage::none, 0, false },
        FrameCase { "verbatimWithoutEndTruncated", 2, AlacFrameKind::verbatimWithoutEnd, 352, Damage::truncated, 0,
                    false },
        FrameCase { "verbatimWithoutEndFollowedByMoreThanPadding", 2, AlacFrameKind::verbatimWithoutEnd, 352,
                    Damage::trailingBytes, 0, false }),
    [](const testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// libavcodec's messages, in a process whose log callback belongs to someone else (the host
// of the plug-in): the decoder leaves the callback alone, and what its context says about a
// damaged packet arrives below every level a host shows.

// The host's callback, installed for the test's time.
struct HostLibavLog
{
    HostLibavLog() { av_log_set_callback(LibavLogRecorder::record); }
    ~HostLibavLog() { av_log_set_callback(av_log_default_callback); }
};

TEST(AlacDecoderLog, LeavesTheProcessCallbackAloneAndSaysNothingAtALevelAHostShows)
{
    HostLibavLog host;
    AlacDecoder decoder;
    ASSERT_TRUE(decoder.init(makeAlacConfig(frameLength)));

    // An END element right away, then bits that belong to nothing: refused, with a complaint.
    const Bytes damaged(64, 0xFF);
    std::vector<std::int16_t> pcm(frameLength * 2);
    std::size_t frames = 0;
    EXPECT_FALSE(decoder.decode(damaged.data(), damaged.size(), pcm.data(), frameLength, frames));

    av_log(nullptr, AV_LOG_WARNING, "the host's own line\n");

    EXPECT_GT(LibavLogRecorder::fromCodecContexts(), 0u) << "libavcodec said nothing about the damaged packet";
    EXPECT_EQ(LibavLogRecorder::fromCodecContextsAtOrBelow(AV_LOG_TRACE), std::vector<std::string> {});
    EXPECT_TRUE(LibavLogRecorder::heard("the host's own line\n")) << "the host's callback was replaced";
}
} // namespace

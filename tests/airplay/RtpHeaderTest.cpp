// test-labels: unit asan

#include "airplay/RtpHeader.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

struct HeaderCase
{
    std::string name;
    Bytes packet;
    Rtp::Header expected;

    friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

// Arguments follow Rtp::Header's aggregate order: version, padding, extension, CSRC count, marker,
// payload type, sequence number, timestamp.
Rtp::Header header(std::uint64_t version, bool padding, bool extension, std::uint64_t csrcCount, bool marker,
                   std::uint64_t payloadType, std::uint64_t seq, std::uint64_t ts)
{
    return { version, padding, extension, csrcCount, marker, payloadType, seq, ts };
}

class RtpHeaderFromPacket : public testing::TestWithParam<HeaderCase>
{
};

TEST_P(RtpHeaderFromPacket, ReadsFields)
{
    const auto& c = GetParam();
    // fromPacket takes a raw pointer and a length; the last two rows give it fewer bytes than a
    // header.
    const auto parsed = Rtp::Header::fromPacket(c.packet.data(), c.packet.size());
    // Both headers are printed so a mismatch shows every field.
    EXPECT_EQ(parsed, c.expected) << parsed.toString() << "\nexpected " << c.expected.toString();
}

// A first byte of 0x80 is version 2 with no flags, 0x90 adds the extension bit, and 0xA3 sets
// padding and a CSRC count of 3; the second byte's top bit is the marker, so 0xE0 is marker plus
// type 0x60. For type 0x56 the sequence and timestamp come from the inner header at byte 4
// (0xABCD, 0x01020304), and an inner timestamp cut short reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RtpHeaderFromPacket,
    testing::Values(
        HeaderCase { "audio", { 0x80, 0x60, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0 },
                     header(2, false, false, 0, false, 0x60, 0x1234, 0xDEADBEEF) },
        HeaderCase { "audioWithMarker", { 0x80, 0xE0, 0x00, 0x01, 0x00, 0x00, 0x01, 0x60, 0, 0, 0, 0 },
                     header(2, false, false, 0, true, 0x60, 1, 352) },
        HeaderCase { "sync", { 0x90, 0xD4, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
                     header(2, false, true, 0, true, 0x54, 7, 0x10000) },
        HeaderCase { "retransmissionReadsInnerHeader",
                     { 0x80, 0xD6, 0x00, 0x01, 0x80, 0x60, 0xAB, 0xCD, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0 },
                     header(2, false, false, 0, true, 0x56, 0xABCD, 0x01020304) },
        HeaderCase { "retransmissionCutInsideInnerTimestamp", { 0x80, 0xD6, 0x00, 0x01, 0x80, 0x60, 0xAB, 0xCD, 0x01, 0x02 },
                     header(2, false, false, 0, true, 0x56, 0xABCD, 0) },
        HeaderCase { "paddingAndCsrcBits", { 0xA3, 0x60, 0, 9, 0, 0, 0, 5 }, header(2, true, false, 3, false, 0x60, 9, 5) },
        HeaderCase { "fewerThanEightBytesIsAllZero", { 0x80, 0x60, 0x12, 0x34, 0xDE, 0xAD, 0xBE }, Rtp::Header {} },
        HeaderCase { "empty", {}, Rtp::Header {} }),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(RtpHeader, DebugText)
{
    EXPECT_EQ(header(2, false, true, 1, true, 0x56, 3, 4).toString(),
              "Rtp::Header(version=2, padding=false, extension=true, csrcCount=1, marker=true, payloadType=0x56, "
              "seq=3, ts=4)");
    // With three CSRC entries the header is 12 fixed bytes plus 3 × 4, so 24.
    EXPECT_EQ(header(2, false, false, 3, false, 0x60, 0, 0).getHeaderSize(), 24u);
}

struct ResendCase
{
    std::uint16_t first;
    std::uint16_t count;
    Bytes expected;

    friend void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.first << "+" << c.count; }
};

class RtpResendRequest : public testing::TestWithParam<ResendCase>
{
};

// Each request is 0x80 0xD5, then 0x00 0x01, then the first sequence and the count as two
// big-endian bytes each, so 65535 becomes FF FF.
TEST_P(RtpResendRequest, WritesEightBigEndianBytes)
{
    juce::MemoryOutputStream out;
    Rtp::writeResendRequest(GetParam().first, GetParam().count, out);
    const auto* data = static_cast<const std::uint8_t*>(out.getData());
    EXPECT_EQ(Bytes(data, data + out.getDataSize()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RtpResendRequest,
                         testing::Values(ResendCase { 2, 3, { 0x80, 0xD5, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03 } },
                                         ResendCase { 65535, 2, { 0x80, 0xD5, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x02 } },
                                         ResendCase { 0x1234, 0xFFFF, { 0x80, 0xD5, 0x00, 0x01, 0x12, 0x34, 0xFF, 0xFF } }));

struct RangeCase
{
    std::string name;
    std::uint64_t seq;
    std::uint64_t missing;
    std::uint64_t maxPackets;
    Rtp::ResendRange expected;

    friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
};

class RtpResendRange : public testing::TestWithParam<RangeCase>
{
};

// resendRangeBefore names the missing packets just before seq: 5 with 3 missing gives first 2,
// count 3; from 1 with 2 missing the first wraps to 65535; and the count is capped at maxPackets,
// so 1001 with 999 missing asks for the last 186, from 815.
TEST_P(RtpResendRange, AsksForTheMostRecentMissingPackets)
{
    const auto& c = GetParam();
    const auto range = Rtp::resendRangeBefore(c.seq, c.missing, c.maxPackets);
    EXPECT_EQ(range.first, c.expected.first);
    EXPECT_EQ(range.count, c.expected.count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RtpResendRange,
    testing::Values(RangeCase { "all", 5, 3, 186, { 2, 3 } },
                    RangeCase { "firstSequenceWraps", 1, 2, 186, { 65535, 2 } },
                    RangeCase { "atMostARingFull", 1001, 999, 186, { 815, 186 } },
                    // A frame length of 1 fits 65,536 packets in the ring: one more than a
                    // request can name, and 65,536 in 16 bits would ask for none.
                    RangeCase { "atMostWhatOneRequestNames", 70000, 70000, 65536, { 70000 - 65535, 65535 } },
                    RangeCase { "exactly65536Missing", 65536, 65536, 65536, { 1, 65535 } }),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });
} // namespace

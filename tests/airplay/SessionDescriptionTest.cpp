// test-labels: unit asan

#include "airplay/SessionDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Attributes = std::vector<std::pair<std::string, std::string>>;

// One line of each type the parser stores, each ending in CRLF; the NineLines row and
// NineLineBodyFillsEveryField both parse it, so changing it changes both sets of expectations.
const std::string nineLines = "v=0\r\n"
                              "o=sender 1 0 IN IP4 10.0.0.2\r\n"
                              "s=stream\r\n"
                              "i=Living room\r\n"
                              "c=IN IP4 10.0.0.2\r\n"
                              "t=0 0\r\n"
                              "m=audio 0 RTP/AVP 96\r\n"
                              "a=rtpmap:96 AppleLossless\r\n"
                              "a=fmtp:96 352 0 16 40 10 14 2 255 0 0 44100\r\n";

// Builds count attribute lines with distinct names and no value: 3 gives
// "a=x0\r\na=x1\r\na=x2\r\n". Two calls with the same count repeat the same names, which
// RepeatedNamesDoNotCount uses to reach twice the limit in lines while staying at it in names.
std::string manyAttributes(int count)
{
    std::string body;
    for (int i = 0; i < count; ++i)
        body += "a=x" + std::to_string(i) + "\r\n";
    return body;
}

// One table row: the code parse must return and the fields it must leave. The table expects 1
// where the body is taken and 2 where a line is refused or attributes overflow. The defaults are
// what a fresh SessionDescription keeps when no line sets them, so a refused row also pins what
// was stored before the failing line: LastLineWithoutEqualsRejected still expects version 1.
struct SdpCase
{
    std::string name;
    std::string body;
    int result;
    int version = -1;
    std::string sessionTitle = "";
    Attributes attributes = {};
    int attributeCount = -1; // when set, only the number of attributes is checked

    // Printing only the name keeps gtest's failure output to the row's label instead of dumping
    // its body bytes.
    friend void PrintTo(const SdpCase& c, std::ostream* os) { *os << c.name; }
};

class SessionDescriptionParse : public testing::TestWithParam<SdpCase>
{
};

// Reads keys and values by the same index, so the comparison checks the order of insertion and the
// case each key was stored in, not only what a lookup finds.
Attributes attributesOf(const SessionDescription& sdp)
{
    Attributes result;
    for (int i = 0; i < sdp.attributes.size(); ++i)
        result.emplace_back(sdp.attributes.getAllKeys()[i].toStdString(), sdp.attributes.getAllValues()[i].toStdString());
    return result;
}

// Fields are checked whatever parse returned, so a refused body must leave exactly the lines
// before the refused one applied.
TEST_P(SessionDescriptionParse, ResultAndFields)
{
    const auto& c = GetParam();
    SessionDescription sdp;
    // Passing the size instead of relying on a terminator lets ZeroBytesAddNothing hand its
    // embedded zero byte to the parser; its seven bytes must parse to version 12.
    EXPECT_EQ(sdp.parse(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size()), c.result);
    EXPECT_EQ(sdp.version, c.version);
    EXPECT_EQ(sdp.sessionTitle.toStdString(), c.sessionTitle);
    if (c.attributeCount >= 0)
        EXPECT_EQ(sdp.attributes.size(), c.attributeCount);
    else
        EXPECT_EQ(attributesOf(sdp), c.attributes);
}

// The UTF-8 bytes of U+FFFD, the replacement character that InvalidUtf8Sanitised expects in place
// of the lone 0xFC byte while the valid three-byte sequence after it is kept.
const std::string fffd = "\xEF\xBF\xBD";

// Version parsing saturates at the int range; the lower bound is written as -2147483647 - 1
// because -2147483648 would negate a literal too large for int. The limit rows are built from
// maxAttributes so they follow the constant: one name over it is refused with the count held at
// the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionDescriptionParse,
    testing::Values(
        SdpCase { "NineLines", nineLines, 1, 0, "Living room",
                  { { "rtpmap", "96 AppleLossless" }, { "fmtp", "96 352 0 16 40 10 14 2 255 0 0 44100" } } },
        SdpCase { "AttributeWithoutValue", "a=recvonly\r\n", 1, -1, "", { { "recvonly", "" } } },
        SdpCase { "ValueKeepsLaterColons", "a=x:y:z\r\n", 1, -1, "", { { "x", "y:z" } } },
        SdpCase { "BareLineFeedsEndLines", "v=0\ni=Room\na=aesiv:abc\n", 1, 0, "Room", { { "aesiv", "abc" } } },
        SdpCase { "MixedLineEnds", "v=0\r\ni=Room\na=aesiv:abc\r\n", 1, 0, "Room", { { "aesiv", "abc" } } },
        SdpCase { "UnterminatedLastLineStored", "v=1\r\ni=Room", 1, 1, "Room" },
        SdpCase { "UnterminatedLastAttributeStored", "v=1\na=aesiv:abc", 1, 1, "", { { "aesiv", "abc" } } },
        SdpCase { "LastLineEndsInCarriageReturn", "v=1\r\ni=Room\r", 1, 1, "Room" },
        SdpCase { "LastLineWithoutEqualsRejected", "v=1\r\ni", 2, 1 },
        SdpCase { "CarriageReturnWithoutLineFeed", "v=1\r\ri=Room\r\n", 2 },
        SdpCase { "NameKeepsFirstCaseTakesNewValue", "a=FMTP:96 1\r\na=fmtp:96 2\r\n", 1, -1, "", { { "FMTP", "96 2" } } },
        SdpCase { "VersionWithoutDigits", "v=abc\r\n", 1, 0 },
        SdpCase { "VersionSaturates", "v=99999999999999999999\r\n", 1, 2147483647 },
        SdpCase { "VersionNegative", "v=-2147483649\r\n", 1, -2147483647 - 1 },
        SdpCase { "EmptyBody", "", 1 },
        SdpCase { "OtherLineTypesDropped", "b=AS:64\r\nk=clear\r\nz=0 0\r\ni=Room\r\n", 1, -1, "Room" },
        SdpCase { "UpperCaseTypeRejected", "V=0\r\n", 2 },
        SdpCase { "MissingEqualsRejected", "v0\r\n", 2 },
        SdpCase { "EmptyLineRejected", "v=0\r\n\r\ni=Room\r\n", 2, 0 },
        SdpCase { "EmptyLineOfBareLineFeedRejected", "v=0\n\ni=Room\n", 2, 0 },
        SdpCase { "InvalidUtf8Sanitised", "i=K\xFC" "che \xE2\x99\xAA\r\n", 1, -1, "K" + fffd + "che \xE2\x99\xAA" },
        SdpCase { "ZeroBytesAddNothing", std::string("v=1\0" "2\r\n", 7), 1, 12 },
        SdpCase { "TooManyAttributes", manyAttributes(SessionDescription::maxAttributes + 1), 2, -1, "", {},
                  SessionDescription::maxAttributes },
        SdpCase { "RepeatedNamesDoNotCount",
                  manyAttributes(SessionDescription::maxAttributes) + manyAttributes(SessionDescription::maxAttributes),
                  1, -1, "", {}, SessionDescription::maxAttributes }));

// Checks the fields the table does not, that attribute lookup ignores the case of the key ("FmTp",
// "RTPMAP"), and that toString lists attributes in stored case and order.
TEST(SessionDescription, NineLineBodyFillsEveryField)
{
    SessionDescription sdp;
    ASSERT_EQ(sdp.parse(reinterpret_cast<const std::uint8_t*>(nineLines.data()), nineLines.size()), 1);

    EXPECT_EQ(sdp.originator, "sender 1 0 IN IP4 10.0.0.2");
    EXPECT_EQ(sdp.sessionName, "stream");
    EXPECT_EQ(sdp.connectionInfo, "IN IP4 10.0.0.2");
    EXPECT_EQ(sdp.sessionActiveTime, "0 0");
    EXPECT_EQ(sdp.mediaTransport, "audio 0 RTP/AVP 96");
    EXPECT_EQ(sdp.attributes["FmTp"], "96 352 0 16 40 10 14 2 255 0 0 44100");
    EXPECT_TRUE(sdp.attributes.containsKey("RTPMAP"));

    // Only the version line is unindented; the other fields take two spaces, each attribute four,
    // and the "Attributes: " header keeps its trailing space.
    EXPECT_EQ(sdp.toString(), "Session Description:\n"
                              "Version: 0\n"
                              "  Originator: sender 1 0 IN IP4 10.0.0.2\n"
                              "  Session name: stream\n"
                              "  Session title: Living room\n"
                              "  Connection info: IN IP4 10.0.0.2\n"
                              "  Session active time: 0 0\n"
                              "  Media transport: audio 0 RTP/AVP 96\n"
                              "  Attributes: \n"
                              "    rtpmap = 96 AppleLossless\n"
                              "    fmtp = 96 352 0 16 40 10 14 2 255 0 0 44100\n");
}

// Editing a copy's title and attributes must leave the original unchanged, which fails if copying
// shared the attribute storage.
TEST(SessionDescription, CopiesAreIndependent)
{
    SessionDescription original;
    const std::string body = "i=One\r\na=aesiv:abc\r\n";
    ASSERT_EQ(original.parse(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), 1);

    auto copy = original;
    copy.sessionTitle = "Two";
    copy.attributes.set("aesiv", "changed");

    EXPECT_EQ(original.sessionTitle, "One");
    EXPECT_EQ(original.attributes["aesiv"], "abc");
}
} // namespace

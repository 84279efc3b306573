// test-labels: unit asan

#include "airplay/RtspRequestParser.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using Result = RtspRequestParser::Result;
using Headers = std::map<std::string, std::string>;

// Marks a row whose expected consumed count is the whole input's length; the test swaps it for
// input.size(), so rows built by concatenation need not compute their length.
constexpr auto wholeInput = std::string::npos;

// A complete 31-byte head: a 20-byte request line, the 9-byte CSeq line and the blank line.
// Dropping its last byte leaves 30 bytes and needMore.
const std::string optionsHead = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";

// Names differ (H0, H1, ...), so each line adds its own map entry; headerLines(2) gives two 7-byte
// lines, 14 bytes in all.
std::string headerLines(std::size_t count, std::size_t valueBytes = 1)
{
    std::string lines;
    for (std::size_t i = 0; i < count; ++i)
        lines += "H" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
    return lines;
}

struct ParseCase
{
    std::string name;
    std::string input;
    Result result;
    // For a refused input this is the rejected byte's offset plus one, so the lower-case o at
    // offset 0 of "options" gives 1. For needMore it is every byte given. For complete it is the
    // end of the head, with any body left unconsumed.
    std::size_t consumed; // wholeInput: every byte of the input
    // Checked when the result is complete.
    std::string method = "OPTIONS";
    std::string uri = "*";
    Headers headers = {};
    int versionMajor = 1;
    int versionMinor = 0;

    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class RtspRequestParserTable : public testing::TestWithParam<ParseCase>
{
};

// Runs one parse on a fresh parser and request. Fields are compared only on complete, since the
// table sets no expectation for a request left by needMore or invalid.
TEST_P(RtspRequestParserTable, ResultConsumedBytesAndFields)
{
    const auto& c = GetParam();
    RtspRequestParser parser;
    RtspRequest request;

    EXPECT_EQ(parser.parse(request, c.input.data(), c.input.size()), c.result);
    EXPECT_EQ(parser.getConsumedBytes(), c.consumed == wholeInput ? c.input.size() : c.consumed);

    if (c.result == Result::complete)
    {
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.uri, c.uri);
        EXPECT_EQ(request.versionMajor, c.versionMajor);
        EXPECT_EQ(request.versionMinor, c.versionMinor);
        EXPECT_EQ(request.headers, c.headers);
    }
}

// Its value sits 100 bytes under the value limit, so each copy passes the per-value check and only
// the head's total size can trip.
const std::string longValueLine = "X: " + std::string(RtspRequestParser::maxHeaderValueBytes - 100, 'v') + "\r\n";

std::string headOverLimit()
{
    // Repeated names replace each other, so only the head's total size is passed.
    std::string head = "OPTIONS * RTSP/1.0\r\n";
    // The loop stops once the head is past maxHeadBytes. The parser refuses at byte maxHeadBytes +
    // 1, before any end of head, so no blank line is appended.
    while (head.size() <= RtspRequestParser::maxHeadBytes)
        head += longValueLine;
    return head;
}

// In TwoSpacesBeforeUri the URI is empty, so RTSP/ is expected at offset 9, where * is found,
// giving 10. In TwoDigitMajorVersion the second digit at offset 16 is refused, giving 17. In
// NoSpaceAfterColon the 1 at offset 25, after the request line and "CSeq:", is refused. In
// LineWithoutColonEndsHead the head ends after the Garbage line at 38 bytes, and the X line is
// neither consumed nor stored.
INSTANTIATE_TEST_SUITE_P(
    Grammar, RtspRequestParserTable,
    testing::Values(
        ParseCase { "Complete", optionsHead, Result::complete, wholeInput, "OPTIONS", "*", { { "CSeq", "1" } } },
        ParseCase { "BodyAfterHeadIsNotConsumed", optionsHead + "abc", Result::complete, optionsHead.size(),
                    "OPTIONS", "*", { { "CSeq", "1" } } },
        ParseCase { "MissingFinalLineFeed", optionsHead.substr(0, optionsHead.size() - 1), Result::needMore,
                    optionsHead.size() - 1 },
        ParseCase { "EmptyInput", "", Result::needMore, 0 },
        ParseCase { "OtherVersionAndUnderscoreMethod", "SET_PARAMETER rtsp://h/1 RTSP/2.1\r\n\r\n", Result::complete,
                    wholeInput, "SET_PARAMETER", "rtsp://h/1", {}, 2, 1 },
        ParseCase { "EmptyUri", "OPTIONS  RTSP/1.0\r\n\r\n", Result::complete, wholeInput, "OPTIONS", "" },
        ParseCase { "LowerCaseMethod", "options * RTSP/1.0\r\n\r\n", Result::invalid, 1 },
        ParseCase { "LeadingSpace", " OPTIONS * RTSP/1.0\r\n\r\n", Result::invalid, 1 },
        ParseCase { "TwoSpacesBeforeUri", "OPTIONS  * RTSP/1.0\r\n\r\n", Result::invalid, 10 },
        ParseCase { "TwoDigitMajorVersion", "OPTIONS * RTSP/10.0\r\n\r\n", Result::invalid, 17 },
        ParseCase { "OtherProtocol", "OPTIONS * HTTP/1.0\r\n\r\n", Result::invalid, 11 },
        ParseCase { "LineFeedWithoutCarriageReturn", "OPTIONS * RTSP/1.0\n\n", Result::invalid, 19 },
        ParseCase { "NoSpaceAfterColon", "OPTIONS * RTSP/1.0\r\nCSeq:1\r\n\r\n", Result::invalid, 26 },
        ParseCase { "TabAfterColon", "OPTIONS * RTSP/1.0\r\nCSeq:\t1\r\n\r\n", Result::invalid, 26 },
        ParseCase { "TabInsideValueIsKept", "OPTIONS * RTSP/1.0\r\nX: a\tb\r\n\r\n", Result::complete, wholeInput, "OPTIONS",
                    "*", { { "X", "a\tb" } } },
        ParseCase { "HighByteInValue", "OPTIONS * RTSP/1.0\r\nX: caf\xC3\xA9\r\n\r\n", Result::invalid, 27 },
        ParseCase { "HighByteInName", "OPTIONS * RTSP/1.0\r\nX\xC3: a\r\n\r\n", Result::invalid, 22 },
        ParseCase { "HighByteInUri", "OPTIONS /caf\xC3\xA9 RTSP/1.0\r\n\r\n", Result::complete, wholeInput, "OPTIONS",
                    "/caf\xC3\xA9" },
        ParseCase { "ControlByteInUri", "OPTIONS /a\tb RTSP/1.0\r\n\r\n", Result::invalid, 11 },
        ParseCase { "LineWithoutColonEndsHead", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nGarbage\r\nX: y\r\n\r\n",
                    Result::complete, 38, "OPTIONS", "*", { { "CSeq", "1" } } },
        ParseCase { "RepeatedHeaderKeepsLast", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nCSeq: 2\r\n\r\n", Result::complete, wholeInput,
                    "OPTIONS", "*", { { "CSeq", "2" } } },
        ParseCase { "HeaderNamesAreCaseSensitive", "OPTIONS * RTSP/1.0\r\ncseq: 1\r\nCSeq: 2\r\n\r\n", Result::complete,
                    wholeInput, "OPTIONS", "*", { { "CSeq", "2" }, { "cseq", "1" } } }));

// Each limit is passed by one byte, and the refusal lands on that byte. The GET request line is 16
// bytes, and "GET " takes 4 bytes before the URI, whose leading slash counts toward maxUriBytes.
INSTANTIATE_TEST_SUITE_P(
    Bounds, RtspRequestParserTable,
    testing::Values(
        ParseCase { "MethodTooLong", std::string(RtspRequestParser::maxMethodBytes + 1, 'A') + " * RTSP/1.0\r\n\r\n",
                    Result::invalid, RtspRequestParser::maxMethodBytes + 1 },
        ParseCase { "UriTooLong",
                    "GET /" + std::string(RtspRequestParser::maxUriBytes, 'u') + " RTSP/1.0\r\n\r\n", Result::invalid,
                    4 + RtspRequestParser::maxUriBytes + 1 },
        ParseCase { "HeaderNameTooLong",
                    "GET / RTSP/1.0\r\n" + std::string(RtspRequestParser::maxHeaderNameBytes + 1, 'n') + ": v\r\n\r\n",
                    Result::invalid, 16 + RtspRequestParser::maxHeaderNameBytes + 1 },
        ParseCase { "HeaderValueTooLong",
                    "GET / RTSP/1.0\r\nX: " + std::string(RtspRequestParser::maxHeaderValueBytes + 1, 'v') + "\r\n\r\n",
                    Result::invalid, 19 + RtspRequestParser::maxHeaderValueBytes + 1 },
        ParseCase { "TooManyHeaders", "GET / RTSP/1.0\r\n" + headerLines(RtspRequestParser::maxHeaderCount + 1) + "\r\n",
                    Result::invalid,
                    // Refused at the carriage return that would add the header one too many.
                    16 + headerLines(RtspRequestParser::maxHeaderCount).size() + std::string("H" + std::to_string(RtspRequestParser::maxHeaderCount) + ": v\r").size() },
        ParseCase { "HeadTooLong", headOverLimit(), Result::invalid, RtspRequestParser::maxHeadBytes + 1 }));

// Exactly maxHeaderCount headers with 500-byte values must still complete. The ASSERT_LE keeps the
// head within maxHeadBytes, so a failure here points at the count limit rather than the size
// limit.
TEST(RtspRequestParser, MostHeadersAllowedStillComplete)
{
    const auto head = "GET / RTSP/1.0\r\n" + headerLines(RtspRequestParser::maxHeaderCount, 500) + "\r\n";
    ASSERT_LE(head.size(), RtspRequestParser::maxHeadBytes);

    RtspRequestParser parser;
    RtspRequest request;
    EXPECT_EQ(parser.parse(request, head.data(), head.size()), Result::complete);
    EXPECT_EQ(request.headers.size(), RtspRequestParser::maxHeaderCount);
}

// After a needMore on 23 bytes ending mid-name, a second call counts its 31 bytes from its own
// start and yields only that input's header. Each call therefore needs the whole buffered input.
TEST(RtspRequestParser, ParseStartsOverOnEveryCall)
{
    RtspRequestParser parser;
    RtspRequest first;
    ASSERT_EQ(parser.parse(first, "OPTIONS * RTSP/1.0\r\nCSe", 23), Result::needMore);

    RtspRequest second;
    EXPECT_EQ(parser.parse(second, optionsHead.data(), optionsHead.size()), Result::complete);
    EXPECT_EQ(parser.getConsumedBytes(), optionsHead.size());
    EXPECT_EQ(second.headers, (Headers { { "CSeq", "1" } }));
}

struct ContentLengthCase
{
    std::optional<std::string> value; // none: no header
    std::optional<std::size_t> expected; // none: invalid

    friend void PrintTo(const ContentLengthCase& c, std::ostream* os)
    {
        *os << (c.value ? "\"" + *c.value + "\"" : std::string("absent"));
    }
};

class ContentLength : public testing::TestWithParam<ContentLengthCase>
{
};

// An absent header counts as 0. Otherwise only plain decimal digits are accepted, leading zeros
// allowed, up to maxContentLength, which the table puts at 16777216. Signs, spaces and trailing
// letters fail, as does 18446744073709551616, one past the largest 64-bit unsigned value.
TEST_P(ContentLength, DigitsOnlyAndBounded)
{
    RtspRequest request;
    if (GetParam().value)
        request.headers["Content-Length"] = *GetParam().value;
    EXPECT_EQ(request.getContentLength(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContentLength,
    testing::Values(ContentLengthCase { std::nullopt, 0 }, ContentLengthCase { "0", 0 },
                    ContentLengthCase { "18", 18 }, ContentLengthCase { "0007", 7 },
                    ContentLengthCase { "16777216", RtspRequest::maxContentLength },
                    ContentLengthCase { "16777217", std::nullopt }, ContentLengthCase { "", std::nullopt },
                    ContentLengthCase { "abc", std::nullopt }, ContentLengthCase { "-1", std::nullopt },
                    ContentLengthCase { "+5", std::nullopt }, ContentLengthCase { " 5", std::nullopt },
                    ContentLengthCase { "5 ", std::nullopt }, ContentLengthCase { "5abc", std::nullopt },
                    ContentLengthCase { "18446744073709551616", std::nullopt },
                    ContentLengthCase { "99999999999999999999", std::nullopt }));

// Names match byte for byte, so cseq misses CSeq; a missing name yields an empty string.
TEST(RtspRequest, LookupIsExactAndMissingHeaderIsEmpty)
{
    RtspRequest request;
    request.headers["CSeq"] = "3";
    EXPECT_EQ(request.getHeader("CSeq"), "3");
    EXPECT_EQ(request.getHeader("cseq"), "");
}

// Headers are written in the map's name order between the request line and the blank line, and
// parsing that text must give back the same method, URI and headers.
TEST(RtspRequest, SerializedFormParsesBackToTheSameRequest)
{
    RtspRequest request;
    request.method = "SETUP";
    request.uri = "rtsp://10.0.0.2/123";
    request.versionMajor = 1;
    request.versionMinor = 0;
    request.headers = { { "CSeq", "4" }, { "Transport", "RTP/AVP/UDP;unicast;control_port=6001" } };

    const auto wire = request.serialize();
    EXPECT_EQ(wire, "SETUP rtsp://10.0.0.2/123 RTSP/1.0\r\nCSeq: 4\r\n"
                    "Transport: RTP/AVP/UDP;unicast;control_port=6001\r\n\r\n");

    RtspRequestParser parser;
    RtspRequest parsed;
    ASSERT_EQ(parser.parse(parsed, wire.data(), wire.size()), Result::complete);
    EXPECT_EQ(parsed.method, request.method);
    EXPECT_EQ(parsed.uri, request.uri);
    EXPECT_EQ(parsed.headers, request.headers);
}

TEST(RtspRequest, LogForm)
{
    RtspRequest request;
    request.method = "OPTIONS";
    request.uri = "*";
    request.versionMajor = 1;
    request.headers = { { "CSeq", "1" }, { "User-Agent", "x" } };
    // versionMinor keeps its default and prints as 0. Each header is written as name=value plus a
    // space, so the text ends with a space.
    EXPECT_EQ(request.toString(), "RtspRequest: method=OPTIONS, uri=*, version=1.0, headers: CSeq=1 User-Agent=x ");
}
} // namespace

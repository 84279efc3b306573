// test-labels: unit asan

#include "airplay/RtspResponse.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
struct SerializeCase
{
    std::string name;
    int status;
    std::map<std::string, std::string> headers;
    std::string content;
    std::string expected;

    friend void PrintTo(const SerializeCase& c, std::ostream* os) { *os << c.name; }
};

class RtspResponseSerialize : public testing::TestWithParam<SerializeCase>
{
};

TEST_P(RtspResponseSerialize, WireForm)
{
    const auto& c = GetParam();
    RtspResponse response;
    response.status = c.status;
    response.headers = c.headers;
    response.content = c.content;

    // serialize returns the wire text and also stores it in the serialized member, so both are
    // checked.
    EXPECT_EQ(response.serialize(), c.expected);
    EXPECT_EQ(response.serialized, c.expected);
}

// Headers come out in map byte order, so CSeq precedes Content-Length because S (0x53) sorts
// before o (0x6F). Content-Length is written only for non-empty content and replaces any stored
// value. Codes with no known text, like 299 or -1, become 500 Internal Server Error.
INSTANTIATE_TEST_SUITE_P(
    Table, RtspResponseSerialize,
    testing::Values(
        SerializeCase { "WithoutContentNoLength", 200, { { "CSeq", "1" } }, "", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n" },
        SerializeCase { "ContentLengthSortedByNameBytes", 200, { { "CSeq", "2" }, { "Content-Type", "text/parameters" } },
                        "abc",
                        "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 3\r\nContent-Type: text/parameters\r\n\r\nabc" },
        SerializeCase { "StaleContentLengthReplaced", 200, { { "Content-Length", "999" } }, "abcd",
                        "RTSP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcd" },
        SerializeCase { "UpperCaseNamesFirst", 200,
                        { { "Server", "s" }, { "Apple-Response", "r" }, { "Audio-Jack-Status", "a" }, { "CSeq", "1" } },
                        "", "RTSP/1.0 200 OK\r\nApple-Response: r\r\nAudio-Jack-Status: a\r\nCSeq: 1\r\nServer: s\r\n\r\n" },
        SerializeCase { "ForbiddenStatus", 403, {}, "", "RTSP/1.0 403 Forbidden\r\n\r\n" },
        SerializeCase { "UnknownStatusWritesServerError", 299, {}, "",
                        "RTSP/1.0 500 Internal Server Error\r\n\r\n" },
        SerializeCase { "NegativeStatusWritesServerError", -1, {}, "", "RTSP/1.0 500 Internal Server Error\r\n\r\n" }));

TEST(RtspStatusText, EveryTextStartsWithItsCodeAndUnknownCodesHaveNone)
{
    for (const int code : { 200, 201, 202, 204, 300, 301, 302, 304, 400, 401, 403, 404, 500, 501, 502, 503 })
    {
        const char* text = getRtspStatusText(code);
        ASSERT_NE(text, nullptr) << code;
        // Known codes give text such as "403 Forbidden". Comparing 4 bytes checks the three digits
        // and the space after them.
        EXPECT_EQ(std::strncmp(text, (std::to_string(code) + " ").c_str(), 4), 0) << text;
    }
    EXPECT_EQ(getRtspStatusText(100), nullptr);
    EXPECT_EQ(getRtspStatusText(0), nullptr);
}

TEST(RtspResponse, LogForm)
{
    RtspResponse response;
    response.status = 200;
    response.headers = { { "CSeq", "1" } };
    response.content = "body";
    // The log form puts each header on its own indented line and the content after a Content:
    // label.
    EXPECT_EQ(response.toString(), "RtspResponse: \n  Status: 200 OK\n  Headers: \n    CSeq: 1\nContent: body\n");
}
} // namespace

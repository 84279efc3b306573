// test-labels: unit

#include "qsl-common-cpp/logging/LogText.h"

#include <gtest/gtest.h>

namespace
{
struct EscapeCase
{
    std::string input;
    std::size_t maxBytes;
    std::string expected;

    // Prints the expected output, since inputs hold raw bytes that would not read well in a
    // failure message.
    friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << '"' << c.expected << '"'; }
};

class EscapeForLog : public testing::TestWithParam<EscapeCase>
{
};

TEST_P(EscapeForLog, EscapesControlAndInvalidBytes)
{
    // maxBytes is the limit passed with the input.
    EXPECT_EQ(qsl::escapeForLog(GetParam().input, GetParam().maxBytes), GetParam().expected);
}

// Control bytes, including NUL and 0x7F, become uppercase \xHH escapes, backslashes are doubled, a
// valid multi-byte sequence passes unchanged, every byte of an invalid, overlong or surrogate
// sequence is escaped, and "abcdef" limited to 3 bytes keeps "abc" followed by "...".
INSTANTIATE_TEST_SUITE_P(
    Table, EscapeForLog,
    testing::Values(EscapeCase { "plain text", 1024, "plain text" },
                    EscapeCase { "a\r\nb\tc", 1024, "a\\x0D\\x0Ab\\x09c" },
                    EscapeCase { "back\\slash", 1024, "back\\\\slash" },
                    EscapeCase { "Gr\xC3\xBC\xC3\x9F" "e", 1024, "Gr\xC3\xBC\xC3\x9F" "e" },
                    EscapeCase { "\xFF\xC3", 1024, "\\xFF\\xC3" },                 // invalid and truncated
                    EscapeCase { "\xC0\xAF", 1024, "\\xC0\\xAF" },                 // overlong
                    EscapeCase { "\xED\xA0\x80", 1024, "\\xED\\xA0\\x80" },        // surrogate
                    EscapeCase { std::string("nul\0x", 5), 1024, "nul\\x00x" },
                    EscapeCase { "\x7F", 1024, "\\x7F" },
                    EscapeCase { "abcdef", 3, "abc..." }));
} // namespace

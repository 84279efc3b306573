// test-labels: unit asan

#include "qsl-common-cpp/text/Utf8.h"

#include <gtest/gtest.h>

namespace
{
struct SanitizeCase
{
    std::string name;
    std::string input;
    std::string expected;

    friend void PrintTo(const SanitizeCase& c, std::ostream* os) { *os << c.name; }
};

class SanitizeUtf8 : public testing::TestWithParam<SanitizeCase>
{
};

// Each invalid byte is replaced by its own U+FFFD and zero bytes are removed.
TEST_P(SanitizeUtf8, ReplacesInvalidBytesAndDropsZeros)
{
    EXPECT_EQ(qsl::sanitizeUtf8(GetParam().input), GetParam().expected);
}

// The UTF-8 encoding of U+FFFD, the replacement character.
const std::string fffd = "\xEF\xBF\xBD";

// Each bad byte gets one replacement: the cut-off three-byte sequence gives two, the overlong form
// two, the surrogate three and the value past the last code point four. The zero-byte input is
// built with an explicit length of 4 so its embedded zeros survive.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeUtf8,
    testing::Values(SanitizeCase { "Ascii", "plain\ttext", "plain\ttext" },
                    SanitizeCase { "ValidMultiByte", "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x8E\xB5", "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x8E\xB5" },
                    SanitizeCase { "StrayBytes", "a\xFF\x80z", "a" + fffd + fffd + "z" },
                    SanitizeCase { "CutOffAtEnd", "ab\xE2\x99", "ab" + fffd + fffd },
                    SanitizeCase { "Overlong", "\xC0\xAF", fffd + fffd },
                    SanitizeCase { "Surrogate", "\xED\xA0\x80", fffd + fffd + fffd },
                    SanitizeCase { "AboveLastCodePoint", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd },
                    SanitizeCase { "ZeroBytes", std::string("a\0b\0", 4), "ab" }));
} // namespace

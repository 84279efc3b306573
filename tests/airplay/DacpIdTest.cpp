// test-labels: unit

#include "airplay/DacpId.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
// One row of the parse table: the input text, the number it must read as and the lower-case hex
// text it must print as.
struct ParseCase
{
    std::string text;
    std::uint64_t value;
    std::string hex;

    // gtest uses this to name a failing row by its quoted input instead of dumping the struct's
    // bytes.
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class DacpIdParse : public testing::TestWithParam<ParseCase>
{
};

TEST_P(DacpIdParse, ReadsHexadecimalAndWritesLowerCase)
{
    const auto id = DacpId::fromHex(GetParam().text);
    EXPECT_EQ(id.getValue(), GetParam().value);
    // Validity is expected to follow the value alone: true exactly when the parsed number is
    // nonzero.
    EXPECT_EQ(id.isValid(), GetParam().value != 0);
    EXPECT_EQ(id.toString(), GetParam().hex);
    EXPECT_EQ(fmt::format("{}", id), GetParam().hex);
}

// Leading zeros vanish on output, so "0000000000000001" prints "1"; with 17 digits the first one
// is shifted out of the 64 bits; any non-hex byte, even an embedded NUL (kept by the length-4
// string constructor), is skipped, so "12-34:ab cd" reads as 0x1234abcd.
INSTANTIATE_TEST_SUITE_P(
    Table, DacpIdParse,
    testing::Values(ParseCase { "", 0, "0" },
                    ParseCase { "0", 0, "0" },
                    ParseCase { "0000000000000000", 0, "0" },
                    ParseCase { "0000000000000001", 1, "1" },
                    ParseCase { "0123456789ABCDEF", 0x0123456789abcdefULL, "123456789abcdef" },
                    ParseCase { "0123456789abcdef", 0x0123456789abcdefULL, "123456789abcdef" },
                    ParseCase { "FEDCBA9876543210", 0xfedcba9876543210ULL, "fedcba9876543210" },
                    ParseCase { "FFFFFFFFFFFFFFFF", 0xffffffffffffffffULL, "ffffffffffffffff" },
                    ParseCase { "1FEDCBA9876543210", 0xfedcba9876543210ULL, "fedcba9876543210" }, // 17 digits
                    ParseCase { "12-34:ab cd", 0x1234abcdULL, "1234abcd" },
                    ParseCase { "0x1F", 0x01fULL, "1f" }, // the x is skipped like any other junk
                    ParseCase { "ghijk\r\n", 0, "0" },
                    ParseCase { std::string("\0a\xff" "b", 4), 0xabULL, "ab" }));

TEST(DacpId, OrdersAsUnsigned)
{
    const DacpId low(1), high(0x8000000000000000ULL), none;
    EXPECT_LT(none, low);
    // The default id sorts below 1.
    EXPECT_LT(low, high); // a signed comparison would put the high bit first
    EXPECT_EQ(DacpId(5), DacpId::fromHex("5"));
    EXPECT_NE(DacpId(5), DacpId(6));
}

TEST(DacpId, FormatsWithWidthAndStreams)
{
    // The width applies to the hex text: "ab" right-aligned in 6 gets four spaces.
    EXPECT_EQ(fmt::format("[{:>6}]", DacpId(0xab)), "[    ab]");
    std::ostringstream out;
    // Streaming gives lower case too, whatever case the value was written in.
    out << DacpId(0xABCDEF);
    EXPECT_EQ(out.str(), "abcdef");
}
} // namespace

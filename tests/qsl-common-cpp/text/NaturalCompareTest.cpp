// test-labels: unit asan

#include "qsl-common-cpp/text/NaturalCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// One row gives the expected result of comparing a to b, first case-sensitively and then ignoring
// case. It must be exactly -1, 0 or 1, because the values are compared with EXPECT_EQ.
struct CompareCase
{
    const char* name;
    std::string a;
    std::string b;
    int caseSensitive;
    int ignoringCase;

    friend void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }
};

class NaturalCompareTable : public testing::TestWithParam<CompareCase>
{
};

TEST_P(NaturalCompareTable, GivesTheExpectedOrderBothWaysRound)
{
    const auto& c = GetParam();
    // Each row is also run with its arguments swapped and the sign negated, so every case checks
    // antisymmetry too.
    EXPECT_EQ(qsl::naturalCompare(c.a.c_str(), c.b.c_str()), c.caseSensitive);
    EXPECT_EQ(qsl::naturalCompare(c.b.c_str(), c.a.c_str()), -c.caseSensitive);
    EXPECT_EQ(qsl::naturalCompareIgnoreCase(c.a.c_str(), c.b.c_str()), c.ignoringCase);
    EXPECT_EQ(qsl::naturalCompareIgnoreCase(c.b.c_str(), c.a.c_str()), -c.ignoringCase);
}

// Digit runs with no leading zero compare by value, so a2 comes before a10 and x91 before x123.
// Runs that start with zero compare digit by digit from the left, so x007 comes before x07 and 01
// before 010. White space is skipped but still ends a digit run, so "1 2" comes before "12".
// Case-sensitive comparison puts "Track" before "track" and "_" before "a", while ignoring case
// makes the first pair equal and sorts "_" after letters. High bytes sort before ASCII and before
// the end of a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, NaturalCompareTable,
    testing::Values(
        CompareCase { "numbersByValue", "a2", "a10", -1, -1 },
        CompareCase { "tenAfterNine", "a10", "a9", 1, 1 },
        CompareCase { "leadingZeroComparedLeftAligned", "x007", "x07", -1, -1 },
        CompareCase { "leadingZeroBeforeAnyOtherRun", "09", "1", -1, -1 },
        CompareCase { "shorterLeftAlignedRunFirst", "01", "010", -1, -1 },
        CompareCase { "equalLengthNumbersByFirstDifference", "x19", "x21", -1, -1 },
        CompareCase { "longerNumberWinsOverEarlierDigit", "x91", "x123", -1, -1 },
        CompareCase { "leadingWhiteSpaceSkipped", "abc", "  abc", 0, 0 },
        CompareCase { "innerSpaceSkipped", "a b", "ab", 0, 0 },
        CompareCase { "everyWhiteSpaceKind", "\t\n\v\f\r a", "a", 0, 0 },
        CompareCase { "spaceSeparatesDigitRuns", "1 2", "12", -1, -1 },
        CompareCase { "capitalBeforeSmall", "Track", "track", -1, 0 },
        CompareCase { "foldingPutsUnderscoreAfterLetters", "_", "a", -1, 1 },
        CompareCase { "highByteBeforeAscii", "\x80", "A", -1, -1 },
        CompareCase { "highByteBeforeEndOfString", "a\xff", "a", -1, -1 },
        CompareCase { "textAfterEqualRuns", "a1b", "a1", 1, 1 },
        CompareCase { "equalRunsThenDifference", "v12a", "v12b", -1, -1 },
        CompareCase { "digitAgainstLetter", "a1", "aa", -1, -1 },
        CompareCase { "emptyStrings", "", "", 0, 0 },
        CompareCase { "emptyBeforeText", "", "a", -1, -1 },
        CompareCase { "onlyWhiteSpaceEqualsEmpty", "   ", "", 0, 0 }),
    [](const testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

using Compare = int (*)(const char*, const char*);

/** Every string of up to three characters over an alphabet that mixes zero and other
    digits, white space, both cases, a character between the cases and a high byte. */
std::vector<std::string> smallStrings()
{
    // Eight characters give 1 + 8 + 64 + 512 = 585 strings.
    const std::string alphabet { '0', '1', '9', ' ', 'a', 'A', '_', '\xc0' };
    std::vector<std::string> strings { "" };
    // Each pass appends every character to each string of the previous length, which lie in
    // [begin, end). end is read before pushing, so strings added in a pass are not extended again
    // within it.
    for (std::size_t begin = 0, length = 1; length <= 3; ++length)
    {
        const std::size_t end = strings.size();
        for (std::size_t i = begin; i < end; ++i)
            for (const char c : alphabet)
                strings.push_back(strings[i] + c);
        begin = end;
    }
    return strings;
}

struct OrderCase
{
    const char* name;
    Compare compare;

    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class NaturalCompareOrder : public testing::TestWithParam<OrderCase>
{
};

// A strict weak ordering is one that ranks every string: the comparison of two strings is
// the comparison of their ranks. Insertion sort (safe with any comparison) lays the
// strings out, ranks are read off that layout, and every pair is checked against them,
// which covers antisymmetry and transitivity of both the order and the equivalence.
TEST_P(NaturalCompareOrder, IsAStrictWeakOrderingOverEveryPair)
{
    const Compare compare = GetParam().compare;
    auto strings = smallStrings();
    // Insertion sort swaps only neighbours that compare greater. It therefore ends with a
    // permutation even when compare is not an ordering, where std::sort could misbehave.
    for (std::size_t i = 1; i < strings.size(); ++i)
        for (std::size_t j = i; j > 0 && compare(strings[j - 1].c_str(), strings[j].c_str()) > 0; --j)
            std::swap(strings[j - 1], strings[j]);

    std::vector<int> rank(strings.size(), 0);
    // Neighbours that compare equal share a rank, and a strict less moves to the next rank. For
    // example, "" and " " share rank 0, because white space alone equals the empty string.
    for (std::size_t i = 1; i < strings.size(); ++i)
        rank[i] = rank[i - 1] + (compare(strings[i - 1].c_str(), strings[i].c_str()) < 0 ? 1 : 0);

    for (std::size_t i = 0; i < strings.size(); ++i)
        for (std::size_t j = 0; j < strings.size(); ++j)
        {
            // With 585 strings this checks 342,225 ordered pairs. Any pair whose result disagrees
            // with its ranks shows the comparison is not a strict weak ordering.
            const int expected = rank[i] < rank[j] ? -1 : (rank[i] > rank[j] ? 1 : 0);
            ASSERT_EQ(compare(strings[i].c_str(), strings[j].c_str()), expected)
                << "\"" << strings[i] << "\" against \"" << strings[j] << "\"";
        }
}

INSTANTIATE_TEST_SUITE_P(Functions, NaturalCompareOrder,
                         testing::Values(OrderCase { "caseSensitive", &qsl::naturalCompare },
                                         OrderCase { "ignoringCase", &qsl::naturalCompareIgnoreCase }),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(NaturalCompareSort, SortsTrackNamesByNumber)
{
    // Ignoring case and spaces: "track02" starts its run with zero and goes first, "track1" comes
    // before "Track 2" by value, "track2b" follows "Track 2" because of its extra letter, and
    // "track10" is last.
    std::vector<std::string> names { "track10", "Track 2", "track1", "track02", "track2b" };
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return qsl::naturalCompareIgnoreCase(x.c_str(), y.c_str()) < 0; });
    EXPECT_EQ(names, (std::vector<std::string> { "track02", "track1", "Track 2", "track2b", "track10" }));
}
} // namespace

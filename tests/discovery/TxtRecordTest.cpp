// test-labels: unit asan
#include "discovery/TxtRecord.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using Pairs = std::map<std::string, std::string>;

// Written and read differ where makeTxtRecord drops a pair it cannot encode.
struct RoundTripCase
{
    std::string name;
    Pairs written;
    Pairs read;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class TxtRecordRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

// Round trip: encode the written pairs, parse the bytes, and compare against what should survive.
TEST_P(TxtRecordRoundTrip, ReadsBackWhatFits)
{
    EXPECT_EQ(dnssd::parseTxtRecord(dnssd::makeTxtRecord(GetParam().written)), GetParam().read);
}

// Each item has a one-byte length, so "k", '=' and 253 bytes make the 255-byte maximum; a 255-byte
// value would need 257 and is dropped while "a" stays. Keys with '=', control characters or
// nothing are dropped, but values may hold any bytes, including NUL and '='.
INSTANTIATE_TEST_SUITE_P(
    Table, TxtRecordRoundTrip,
    ::testing::Values(
        RoundTripCase { "empty", {}, {} },
        RoundTripCase { "pairs", { { "txtvers", "1" }, { "ch", "2" }, { "empty", "" } },
                        { { "txtvers", "1" }, { "ch", "2" }, { "empty", "" } } },
        RoundTripCase { "longest item (key, '=', 253 bytes)", { { "k", std::string(253, 'v') } },
                        { { "k", std::string(253, 'v') } } },
        // Too long for one item: left out whole, never cut short.
        RoundTripCase { "255-byte value", { { "a", "1" }, { "k", std::string(255, 'v') } }, { { "a", "1" } } },
        RoundTripCase { "key with '='", { { "a=b", "1" }, { "c", "2" } }, { { "c", "2" } } },
        RoundTripCase { "key with control character", { { "a\nb", "1" } }, {} },
        RoundTripCase { "empty key", { { "", "1" } }, {} },
        RoundTripCase { "binary value", { { "k", std::string("\0\xff=", 3) } },
                        { { "k", std::string("\0\xff=", 3) } } }));

// An empty map yields no bytes at all, not a single zero-length item.
TEST(TxtRecord, EmptyMapGivesNoBytes)
{
    EXPECT_TRUE(dnssd::makeTxtRecord({}).empty());
}

// Pairs come out in map key order, each item led by its length: 3 for "a=1".
TEST(TxtRecord, ItemsAreWrittenInKeyOrder)
{
    const dnssd::TxtRecordBytes expected { 3, 'a', '=', '1', 3, 'b', '=', '2' };
    EXPECT_EQ(dnssd::makeTxtRecord({ { "b", "2" }, { "a", "1" } }), expected);
}

struct ParseCase
{
    std::string name;
    dnssd::TxtRecordBytes bytes;
    Pairs read;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class TxtRecordParse : public ::testing::TestWithParam<ParseCase>
{
};

// Bytes here are fed straight to the parser, as a received record would be.
TEST_P(TxtRecordParse, ReadsReceivedRecords)
{
    EXPECT_EQ(dnssd::parseTxtRecord(GetParam().bytes), GetParam().read);
}

// The first of two equal keys wins; an item without '=' reads as an empty value, one starting with
// '=' is skipped, and a length of 9 with two bytes left drops that item but keeps "a".
INSTANTIATE_TEST_SUITE_P(
    Table, TxtRecordParse,
    ::testing::Values(
        ParseCase { "duplicate key keeps the first", { 3, 'a', '=', '1', 3, 'a', '=', '2' }, { { "a", "1" } } },
        ParseCase { "key without value", { 1, 'a', 4, 'b', '=', 'x', 'y' }, { { "a", "" }, { "b", "xy" } } },
        ParseCase { "single empty string (an empty record on the wire)", { 0 }, {} },
        ParseCase { "item without key", { 2, '=', 'x', 1, 'b' }, { { "b", "" } } },
        ParseCase { "length past the end", { 3, 'a', '=', '1', 9, 'b', '=' }, { { "a", "1" } } },
        ParseCase { "nothing", {}, {} }));
} // namespace

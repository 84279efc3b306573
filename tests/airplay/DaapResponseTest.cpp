// test-labels: unit asan

#include "airplay/DaapResponse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
std::string be32(std::uint32_t value)
{
    return { static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
             static_cast<char>(value) };
}

std::string item(const std::string& tag, const std::string& payload)
{
    return tag + be32(static_cast<std::uint32_t>(payload.size())) + payload;
}

std::string itemWithLength(const std::string& tag, std::uint32_t length, const std::string& payload = "")
{
    return tag + be32(length) + payload;
}

const juce::String untouched = "untouched";

struct DaapCase
{
    std::string name;
    std::string body;
    int result;
    // UTF-8 texts expected in itemName, songAlbum, songArtist, songGenre; each field
    // starts as "untouched".
    std::string itemName = "untouched";
    std::string songAlbum = "untouched";
    std::string songArtist = "untouched";
    std::string songGenre = "untouched";

    friend void PrintTo(const DaapCase& c, std::ostream* os) { *os << c.name; }
};

class DaapParse : public testing::TestWithParam<DaapCase>
{
};

TEST_P(DaapParse, ResultAndFields)
{
    const auto& c = GetParam();
    DaapResponse daap;
    daap.itemName = daap.songAlbum = daap.songArtist = daap.songGenre = untouched;

    EXPECT_EQ(daap.parse(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size()), c.result);
    EXPECT_EQ(daap.itemName.toStdString(), c.itemName);
    EXPECT_EQ(daap.songAlbum.toStdString(), c.songAlbum);
    EXPECT_EQ(daap.songArtist.toStdString(), c.songArtist);
    EXPECT_EQ(daap.songGenre.toStdString(), c.songGenre);
}

const std::string helloBob = item("minm", "Hello") + item("asar", "Bob");

INSTANTIATE_TEST_SUITE_P(
    Table, DaapParse,
    testing::Values(
        DaapCase { "ContainerWithTitleAndArtist", itemWithLength("mlit", helloBob.size(), helloBob), 0, "Hello",
                   "untouched", "Bob" },
        DaapCase { "AllFourStrings",
                   item("minm", "T") + item("asal", "Al") + item("asar", "Ar") + item("asgn", "G"), 0, "T", "Al", "Ar",
                   "G" },
        DaapCase { "UnknownItemSkipped", item("astn", "\x07") + item("minm", "Title"), 0, "Title" },
        DaapCase { "MultiByteTitleReadToItsByteLength", item("minm", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x99\xAA") + item("asar", "Bob"),
                   0, "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x99\xAA", "untouched", "Bob" },
        DaapCase { "InvalidUtf8Replaced", item("minm", "a\xFF" "b\xC3"), 0, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" },
        DaapCase { "ZeroBytesDropped", item("minm", std::string("a\0b", 3)), 0, "ab" },
        DaapCase { "StringLengthPastEndReadsOnAfterLength", itemWithLength("minm", 100) + item("asar", "Bob"), 0, "",
                   "untouched", "Bob" },
        DaapCase { "NegativeStringLength", itemWithLength("asal", 0xFFFFFFFFu) + item("asgn", "Pop"), 0, "untouched",
                   "", "untouched", "Pop" },
        DaapCase { "StringLengthFieldCutShort", "minm\x00\x01", 0, "" },
        DaapCase { "ContainerLengthTopBitSet", itemWithLength("mlit", 0x80000000u, helloBob), 1 },
        DaapCase { "UnknownLengthPastEndSkipsToEnd", item("minm", "A") + itemWithLength("zzzz", 50, "asarxxxx"), 0,
                   "A" },
        DaapCase { "UnknownLengthTopBitSetSkipsToEnd", itemWithLength("zzzz", 0x80000001u) + helloBob, 0 },
        DaapCase { "EmptyBody", "", 0 },
        DaapCase { "TrailingBytesReadAsTagZero", item("minm", "A") + "\x01\x02\x03", 0, "A" },
        // A row shows a line: longer texts are cut, never inside a character, and the
        // items after them are still read.
        DaapCase { "TextOfTheBoundKeptWhole", item("minm", std::string(1022, 'a') + "\xC3\xBC"), 0,
                   std::string(1022, 'a') + "\xC3\xBC" },
        DaapCase { "LongTextCutAtTheBound", item("asal", std::string(3 << 20, 'x')) + item("asar", "Bob"), 0,
                   "untouched", std::string(1024, 'x'), "Bob" },
        DaapCase { "CutBeforeATwoByteCharacterTheBoundSplits", item("minm", std::string(1023, 'a') + "\xC3\xBC" + "zz"),
                   0, std::string(1023, 'a') },
        DaapCase { "CutBeforeAFourByteCharacterTheBoundSplits",
                   item("asgn", std::string(1021, 'a') + "\xF0\x9F\x8E\xB5" + "b") + item("minm", "T"), 0, "T",
                   "untouched", "untouched", std::string(1021, 'a') }));

TEST(DaapResponse, NewRecordIsEmptyAndStaysEmptyAfterEmptyBody)
{
    DaapResponse daap;
    EXPECT_TRUE(daap.isEmpty());
    EXPECT_EQ(daap.parse(nullptr, 0), 0);
    EXPECT_TRUE(daap.isEmpty());
    daap.songGenre = "Jazz";
    EXPECT_FALSE(daap.isEmpty());
}

TEST(DaapResponse, TagHelpers)
{
    const std::int32_t minm = 0x6D696E6D;
    EXPECT_TRUE(DaapResponse::tagEquals(minm, "minm"));
    EXPECT_TRUE(DaapResponse::tagEquals(minm, "minmx"));
    EXPECT_FALSE(DaapResponse::tagEquals(minm, "min"));
    EXPECT_FALSE(DaapResponse::tagEquals(minm, "asal"));
    EXPECT_EQ(DaapResponse::tagToString(minm), "minm");
    EXPECT_EQ(DaapResponse::tagToString(static_cast<std::int32_t>(0x6D00FF6Du)), "m??m");
}

TEST(DaapResponse, LogForm)
{
    DaapResponse daap;
    daap.itemName = "T";
    daap.songArtist = "A";
    EXPECT_EQ(daap.toString(), "itemName=T, songAlbum=, songArtist=A, songGenre=");
}
} // namespace

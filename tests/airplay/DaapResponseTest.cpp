// test-labels: unit asan

#include "airplay/DaapResponse.h"

#include "support/DaapItem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
using tandrel::test::daapItem;
using tandrel::test::daapItemWithLength;

// Every string field is set to this before parsing. A field the parse never writes keeps
// "untouched", while one it writes empty shows as "".
const juce::String untouched = "untouched";

// result is what parse returns. The four expected texts default to "untouched", and aggregate
// initialisation fills them in the order itemName, songAlbum, songArtist, songGenre, so a case
// lists fields only up to the last one it expects written.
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

    // The body's bytes go to parse as unsigned bytes. Every case expects 0 except the container
    // whose length has its top bit set, which gives 1.
    EXPECT_EQ(daap.parse(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size()), c.result);
    EXPECT_EQ(daap.itemName.toStdString(), c.itemName);
    EXPECT_EQ(daap.songAlbum.toStdString(), c.songAlbum);
    EXPECT_EQ(daap.songArtist.toStdString(), c.songArtist);
    EXPECT_EQ(daap.songGenre.toStdString(), c.songGenre);
}

// Two items, used as the content of an mlit container and after an unknown item whose length
// claims more bytes than remain.
const std::string helloBob = daapItem("minm", "Hello") + daapItem("asar", "Bob");

// The text bound is 1024 bytes. 1022 'a' plus a 2-byte character is exactly 1024 and is kept. 1023
// 'a' plus that character would be 1025, so the text is cut to the 1023 'a'. 1021 plus a 4-byte
// character is also 1025, cut to 1021. A 3 << 20 = 3,145,728-byte album is cut to 1024, and the
// items after it are still read.
INSTANTIATE_TEST_SUITE_P(
    Table, DaapParse,
    testing::Values(
        DaapCase { "ContainerWithTitleAndArtist", daapItemWithLength("mlit", helloBob.size(), helloBob), 0, "Hello",
                   "untouched", "Bob" },
        DaapCase { "AllFourStrings",
                   daapItem("minm", "T") + daapItem("asal", "Al") + daapItem("asar", "Ar") + daapItem("asgn", "G"), 0, "T", "Al", "Ar",
                   "G" },
        DaapCase { "UnknownItemSkipped", daapItem("astn", "\x07") + daapItem("minm", "Title"), 0, "Title" },
        DaapCase { "MultiByteTitleReadToItsByteLength", daapItem("minm", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x99\xAA") + daapItem("asar", "Bob"),
                   0, "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x99\xAA", "untouched", "Bob" },
        DaapCase { "InvalidUtf8Replaced", daapItem("minm", "a\xFF" "b\xC3"), 0, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" },
        DaapCase { "ZeroBytesDropped", daapItem("minm", std::string("a\0b", 3)), 0, "ab" },
        DaapCase { "StringLengthPastEndReadsOnAfterLength", daapItemWithLength("minm", 100) + daapItem("asar", "Bob"), 0, "",
                   "untouched", "Bob" },
        DaapCase { "NegativeStringLength", daapItemWithLength("asal", 0xFFFFFFFFu) + daapItem("asgn", "Pop"), 0, "untouched",
                   "", "untouched", "Pop" },
        DaapCase { "StringLengthFieldCutShort", "minm\x00\x01", 0, "" },
        DaapCase { "ContainerLengthTopBitSet", daapItemWithLength("mlit", 0x80000000u, helloBob), 1 },
        DaapCase { "UnknownLengthPastEndSkipsToEnd", daapItem("minm", "A") + daapItemWithLength("zzzz", 50, "asarxxxx"), 0,
                   "A" },
        DaapCase { "UnknownLengthTopBitSetSkipsToEnd", daapItemWithLength("zzzz", 0x80000001u) + helloBob, 0 },
        DaapCase { "EmptyBody", "", 0 },
        DaapCase { "TrailingBytesReadAsTagZero", daapItem("minm", "A") + "\x01\x02\x03", 0, "A" },
        // A row shows a line: longer texts are cut, never inside a character, and the
        // items after them are still read.
        DaapCase { "TextOfTheBoundKeptWhole", daapItem("minm", std::string(1022, 'a') + "\xC3\xBC"), 0,
                   std::string(1022, 'a') + "\xC3\xBC" },
        DaapCase { "LongTextCutAtTheBound", daapItem("asal", std::string(3 << 20, 'x')) + daapItem("asar", "Bob"), 0,
                   "untouched", std::string(1024, 'x'), "Bob" },
        DaapCase { "CutBeforeATwoByteCharacterTheBoundSplits", daapItem("minm", std::string(1023, 'a') + "\xC3\xBC" + "zz"),
                   0, std::string(1023, 'a') },
        DaapCase { "CutBeforeAFourByteCharacterTheBoundSplits",
                   daapItem("asgn", std::string(1021, 'a') + "\xF0\x9F\x8E\xB5" + "b") + daapItem("minm", "T"), 0, "T",
                   "untouched", "untouched", std::string(1021, 'a') }));

TEST(DaapResponse, NewRecordIsEmptyAndStaysEmptyAfterEmptyBody)
{
    DaapResponse daap;
    EXPECT_TRUE(daap.isEmpty());
    // A null pointer with zero length returns 0 and leaves the record empty.
    EXPECT_EQ(daap.parse(nullptr, 0), 0);
    EXPECT_TRUE(daap.isEmpty());
    // One non-empty field is enough to make the record non-empty.
    daap.songGenre = "Jazz";
    EXPECT_FALSE(daap.isEmpty());
}

TEST(DaapResponse, TagHelpers)
{
    // The tag's four characters sit one per byte, the first in the top byte, as the tagToString
    // check below shows. tagEquals compares only the first four characters, so "minmx" matches and
    // "min" does not.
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
    // All four fields are listed in a fixed order, including the empty ones as "name=".
    EXPECT_EQ(daap.toString(), "itemName=T, songAlbum=, songArtist=A, songGenre=");
}
} // namespace

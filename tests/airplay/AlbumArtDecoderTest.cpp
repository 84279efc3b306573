// test-labels: unit asan

#include "airplay/AlbumArtDecoder.h"

#include "support/LogCapture.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>

using namespace tandrel::test;

namespace
{
// One row of the decode table. body builds the bytes only when the case runs. An expectedWidth of
// 0 means the decode must give a null image. expectedLog is a substring the captured log must
// contain; empty means only the warning count is checked. maxPixels is handed to the decoder's
// constructor, so only the cap cases need to set it.
struct DecodeCase
{
    const char* name;
    std::string contentType;
    std::function<std::string()> body;
    int expectedWidth = 0; // 0: a null image
    int expectedHeight = 0;
    std::string expectedLog = {};
    std::int64_t maxPixels = AlbumArtDecoder::defaultMaxPixels;

    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

// The LogCapture is a fixture member, so a fresh one exists for each case before its decode runs,
// and the warning counts below see only that case.
class Decoding : public testing::TestWithParam<DecodeCase>
{
protected:
    LogCapture log;
};

TEST_P(Decoding, GivesTheImageOrANullImageWithAWarning)
{
    const auto& c = GetParam();
    const auto bytes = c.body();
    // The decoder is built with the case's pixel cap and given the content type, a pointer to the
    // bytes and their length; the result is a framework image, null when refused.
    const auto image = AlbumArtDecoder(c.maxPixels).decode(c.contentType, bytes.data(), bytes.size());

    // A refusal must give a null image and exactly one "Album art" warning. A success must give
    // the exact expected size and no warning at all. Together these rule out both a silent refusal
    // and a refusal logged twice.
    if (c.expectedWidth == 0)
    {
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(log.count("Album art"), 1u);
    }
    else
    {
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), c.expectedWidth);
        EXPECT_EQ(image.getHeight(), c.expectedHeight);
        EXPECT_EQ(log.count("Album art"), 0u);
    }
    // This is checked on top of the count, so that a refusal also names its reason, e.g. "no data"
    // for the empty body or "more than 500 scans".
    if (!c.expectedLog.empty())
    {
        EXPECT_TRUE(log.contains(c.expectedLog)) << c.expectedLog;
    }
}

// Takes the string by value, so the caller's image stays whole. Every caller passes a keep shorter
// than the image, so resize only cuts and never pads.
std::string truncated(std::string bytes, std::size_t keep)
{
    bytes.resize(keep);
    return bytes;
}

// This is the text expected when the default cap refuses a 6000 by 4000 picture: 24,000,000 pixels
// against 16,777,216.
const std::string refusedLarge = "6000x4000 is more than 16777216 pixels";

// The cap cases use 256 = 16 × 16, so 16x16 passes and 16x17 (272) is refused. Scan limits sit at
// maxJpegScans and one more. Scaled cases keep the largest side at 512 and round the other:
// 1500x1000 gives 1000 × 512 / 1500 = 341.3 → 341; 300x2000 gives 300 × 512 / 2000 = 76.8 → 77;
// 4000x1 stays 1 high rather than 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Decoding,
    testing::Values(
        DecodeCase { "Jpeg", "image/jpeg", [] { return testJpeg(16, 12); }, 16, 12 },
        DecodeCase { "ProgressiveJpeg", "image/jpeg", [] { return progressiveJpeg(24, 8, 40); }, 24, 8 },
        DecodeCase { "Png", "image/png", [] { return testPng(5, 4); }, 5, 4 },
        DecodeCase { "PngWithAlpha", "image/png", [] { return testPng(3, 7, true); }, 3, 7 },
        DecodeCase { "JpegAtTheCap", "image/jpeg", [] { return testJpeg(16, 16); }, 16, 16, {}, 256 },
        DecodeCase { "PngAtTheCap", "image/png", [] { return testPng(16, 16); }, 16, 16, {}, 256 },
        DecodeCase { "JpegOneRowOverTheCap", "image/jpeg", [] { return testJpeg(16, 17); }, 0, 0,
                     "16x17 is more than 256 pixels", 256 },
        DecodeCase { "PngOneRowOverTheCap", "image/png", [] { return testPng(16, 17); }, 0, 0,
                     "16x17 is more than 256 pixels", 256 },
        // Named tables that do not exist: the framework's loader crashed on these.
        DecodeCase { "JpegScanNamingHuffmanTables15", "image/jpeg",
                     [] { return withJpegScanTables(testJpeg(16, 16), 0xFF); }, 0, 0, "not decoded" },
        DecodeCase { "JpegScanNamingHuffmanTables4", "image/jpeg",
                     [] { return withJpegScanTables(testJpeg(16, 16), 0x44); }, 0, 0, "not decoded" },
        DecodeCase { "JpegScanNamingDcTable15", "image/jpeg",
                     [] { return withJpegScanTables(testJpeg(16, 16), 0xF0); }, 0, 0, "not decoded" },
        // Sizes that a header walk of our own misread; the decoder's header pass does not.
        DecodeCase { "JpegWithAFrameHiddenBehindRst0", "image/jpeg", [] { return jpegWithHiddenFrame(6000, 4000); }, 0,
                     0, refusedLarge },
        DecodeCase { "GifLargerThanItsScreenAsJpeg", "image/jpeg",
                     [] { return gifLargerThanItsScreen(16, 16, 6000, 4000); }, 0, 0, "not decoded" },
        DecodeCase { "GifLargerThanItsScreenAsPng", "image/png",
                     [] { return gifLargerThanItsScreen(16, 16, 6000, 4000); }, 0, 0, "not decoded" },
        DecodeCase { "JpegFrameOverTheCap", "image/jpeg", [] { return withJpegFrameSize(testJpeg(16, 16), 6000, 4000); },
                     0, 0, refusedLarge },
        DecodeCase { "PngOverTheCap", "image/png", [] { return withPngSize(testPng(16, 16), 6000, 4000); }, 0, 0,
                     refusedLarge },
        DecodeCase { "PngOfTheLargestSizeItsHeaderAllows", "image/png",
                     [] { return withPngSize(testPng(16, 16), 0x7FFFFFFF, 0x7FFFFFFF); }, 0, 0, "not decoded" },
        // Only the format the content type names.
        DecodeCase { "PngSentAsJpeg", "image/jpeg", [] { return testPng(4, 4); }, 0, 0, "not decoded" },
        DecodeCase { "JpegSentAsPng", "image/png", [] { return testJpeg(4, 4); }, 0, 0, "not decoded" },
        DecodeCase { "GifType", "image/gif", [] { return gifLargerThanItsScreen(4, 4, 4, 4); }, 0, 0,
                     "not a supported image type" },
        DecodeCase { "Empty", "image/jpeg", [] { return std::string(); }, 0, 0, "no data" },
        DecodeCase { "JpegCutInItsHeader", "image/jpeg", [] { return truncated(testJpeg(16, 16), 40); }, 0, 0,
                     "not decoded" },
        DecodeCase { "JpegCutInItsScan", "image/jpeg",
                     [] {
                         // 40 bytes are cut from the end of a 64x64 JPEG, so its header is whole
                         // and only its scan data ends early; the decoder's own complaint,
                         // "truncated JPEG data", must reach the log.
                         const auto jpeg = testJpeg(64, 64);
                         return truncated(jpeg, jpeg.size() - 40);
                     },
                     0, 0, "truncated JPEG data" },
        DecodeCase { "PngCutInItsHeader", "image/png", [] { return truncated(testPng(16, 16), 20); }, 0, 0,
                     "not decoded" },
        DecodeCase { "PngCutInItsData", "image/png",
                     [] {
                         // 20 bytes are cut from the end of a 64x64 PNG: the header survives, the
                         // image data does not, and the picture is refused.
                         const auto png = testPng(64, 64);
                         return truncated(png, png.size() - 20);
                     },
                     0, 0, "not decoded" },
        DecodeCase { "ProgressiveJpegOfTooManyScans", "image/jpeg",
                     [] { return progressiveJpeg(8, 8, AlbumArtDecoder::maxJpegScans + 1); }, 0, 0,
                     "more than 500 scans" },
        DecodeCase { "ProgressiveJpegOfAsManyScansAsAllowed", "image/jpeg",
                     [] { return progressiveJpeg(8, 8, AlbumArtDecoder::maxJpegScans); }, 8, 8 },
        // A row shows the cover in a small square: larger pictures are kept scaled down,
        // aspect kept, and those within the bound as they are.
        DecodeCase { "JpegOfTheLargestSideKept", "image/jpeg", [] { return testJpeg(512, 300); }, 512, 300 },
        DecodeCase { "WideJpegScaledDown", "image/jpeg", [] { return testJpeg(2048, 1024); }, 512, 256 },
        DecodeCase { "JpegScaledByTheDecoderAndThenAveraged", "image/jpeg", [] { return testJpeg(1500, 1000); }, 512,
                     341 },
        DecodeCase { "ProgressiveJpegScaledDown", "image/jpeg", [] { return progressiveJpeg(1600, 1200, 40); }, 512,
                     384 },
        DecodeCase { "TallPngScaledDown", "image/png", [] { return testPng(300, 2000); }, 77, 512 },
        DecodeCase { "PngWithAlphaScaledDown", "image/png", [] { return testPng(1030, 515, true); }, 512, 256 },
        DecodeCase { "PngOfOneRowScaledDown", "image/png", [] { return testPng(4000, 1); }, 512, 1 }),
    [](const auto& info) { return std::string(info.param.name); });

/** Channels, rows and alpha arrive where the framework's images keep them. */
struct PixelCase
{
    // One row of the pixel table. The colours are compared within tolerance per channel, while
    // alpha must match exactly.
    const char* name;
    std::string contentType;
    std::function<std::string()> body;
    // RGB for JPEG and opaque PNG, ARGB for a PNG with alpha; the scaled-down cases must keep the
    // same format.
    juce::Image::PixelFormat expectedFormat;
    std::uint8_t expectedAlpha;
    int tolerance; // JPEG is lossy

    friend void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }
};

class Pixels : public testing::TestWithParam<PixelCase>
{
};

TEST_P(Pixels, AreTheEncodedColours)
{
    const auto& c = GetParam();
    const auto bytes = c.body();
    const auto image = AlbumArtDecoder().decode(c.contentType, bytes.data(), bytes.size());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getFormat(), c.expectedFormat);

    // Four pixels are sampled, each one in from a corner, and each is compared with
    // testImageColour for the same position and the decoded size.
    const int width = image.getWidth(), height = image.getHeight();
    for (const auto& [x, y] : { std::pair { 1, 1 }, { width - 2, 1 }, { 1, height - 2 }, { width - 2, height - 2 } })
    {
        // The expected colour uses the decoded width and height, so a scaled-down image is checked
        // against the same pattern at its smaller size.
        const auto expected = testImageColour(x, y, width, height);
        const auto actual = image.getPixelAt(x, y); // unpremultiplied by the framework
        SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y << " is " << actual.toDisplayString(true));
        EXPECT_NEAR(actual.getRed(), expected.getRed(), c.tolerance);
        EXPECT_NEAR(actual.getGreen(), expected.getGreen(), c.tolerance);
        EXPECT_NEAR(actual.getBlue(), expected.getBlue(), c.tolerance);
        // Alpha is exact even where the colours get a tolerance: 255 for opaque images, 128 for
        // the PNGs with alpha.
        EXPECT_EQ(actual.getAlpha(), c.expectedAlpha);
    }
}

// The tolerances are 12 for lossy JPEG, 4 for the premultiply rounding of alpha PNGs, and 1 for
// 16-bit samples.
INSTANTIATE_TEST_SUITE_P(
    Table, Pixels,
    testing::Values(PixelCase { "Jpeg", "image/jpeg", [] { return testJpeg(32, 16); }, juce::Image::RGB, 255, 12 },
                    PixelCase { "OpaquePng", "image/png", [] { return testPng(6, 10); }, juce::Image::RGB, 255, 0 },
                    // Premultiplied by the writer, the decoder and the read-back: each rounds a little.
                    PixelCase { "PngWithAlpha", "image/png", [] { return testPng(6, 10, true); }, juce::Image::ARGB,
                                128, 4 },
                    // Read as linear light, 16-bit samples came out pale (0x283280 as 0x6E79BA).
                    PixelCase { "SixteenBitPngWithoutGamma", "image/png", [] { return testPng16(6, 10); },
                                juce::Image::RGB, 255, 1 },
                    PixelCase { "JpegScaledDown", "image/jpeg", [] { return testJpeg(1600, 1000); }, juce::Image::RGB,
                                255, 12 },
                    PixelCase { "PngWithAlphaScaledDown", "image/png", [] { return testPng(1200, 900, true); },
                                juce::Image::ARGB, 128, 4 }),
    [](const auto& info) { return std::string(info.param.name); });

// The flag is already set before each decode starts, so every format must give a null image. No
// "Album art" warning may appear, because an abandoned decode is not reported as a failure.
TEST(AlbumArtDecoder, AnAbandonedDecodeGivesANullImageWithoutAWarning)
{
    LogCapture log;
    const std::atomic<bool> abandon { true };
    for (const auto& [type, bytes] : { std::pair<std::string, std::string> { "image/jpeg", progressiveJpeg(64, 64, 40) },
                                       { "image/jpeg", testJpeg(64, 64) },
                                       { "image/png", testPng(64, 64) } })
    {
        EXPECT_TRUE(AlbumArtDecoder().decode(type, bytes.data(), bytes.size(), &abandon).isNull()) << type;
    }
    EXPECT_EQ(log.count("Album art"), 0u);
}

// leastChecks is the fewest checks a full decode of the case must make, so that the flip points
// chosen below fall inside the decode.
struct AbandonCase
{
    const char* name;
    const char* contentType;
    std::function<std::string()> bytes;
    int leastChecks; // a JPEG is asked between its row groups, a PNG before and after its read

    friend void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }
};

class AlbumArtAbandon : public testing::TestWithParam<AbandonCase>
{
};

// Abandoned part-way through, at every kind of check the decode makes: it ends at the
// first check that says so, without a picture and without a warning.
TEST_P(AlbumArtAbandon, EndsAtTheFirstCheckThatSaysSo)
{
    // A first, full decode with a callback that never abandons counts the checks the decode makes,
    // and it must still give a picture.
    const auto& c = GetParam();
    const auto bytes = c.bytes();
    const AlbumArtDecoder decoder;
    int checks = 0;
    ASSERT_TRUE(decoder.decode(c.contentType, bytes.data(), bytes.size(), [&] {
                           ++checks;
                           return false;
                       }).isValid());
    ASSERT_GE(checks, c.leastChecks);

    // The capture starts after the full decode, so only the abandoned decodes below are counted.
    LogCapture log;
    // The flip points are the first check, the second, the middle and the last. With 40 checks
    // they are 0, 1, 20 and 39.
    for (const auto flipAfter : { 0, 1, checks / 2, checks - 1 })
    {
        int calls = 0;
        // The callback says abandon once calls exceeds flipAfter. With flipAfter 0 the very first
        // check ends the decode; with 39 the fortieth does.
        const auto image = decoder.decode(c.contentType, bytes.data(), bytes.size(), [&] { return ++calls > flipAfter; });
        EXPECT_TRUE(image.isNull()) << "abandoned after " << flipAfter << " of " << checks << " checks";
        // One more check at most: the one that tells an abandoned decode from a failed one.
        EXPECT_LE(calls, flipAfter + 2) << "went on after it was abandoned, at " << flipAfter << " of " << checks;
    }
    EXPECT_EQ(log.count("Album art"), 0u);
}

// The minimums are 8 row-group checks for the JPEGs, 40 for a progressive JPEG of 40 scans, and 2
// for a PNG.
INSTANTIATE_TEST_SUITE_P(
    Table, AlbumArtAbandon,
    testing::Values(AbandonCase { "BaselineJpeg", "image/jpeg", [] { return testJpeg(256, 256); }, 8 },
                    AbandonCase { "ProgressiveJpeg", "image/jpeg", [] { return progressiveJpeg(64, 64, 40); }, 40 },
                    AbandonCase { "JpegScaledDown", "image/jpeg", [] { return testJpeg(1600, 1000); }, 8 },
                    AbandonCase { "Png", "image/png", [] { return testPng(64, 64); }, 2 },
                    AbandonCase { "PngWithAlpha", "image/png", [] { return testPng(64, 64, true); }, 2 }),
    [](const auto& info) { return std::string(info.param.name); });

// A one-byte body that is no image makes the decoder warn. The ESC byte in the content type must
// show in the log as the text \x1B, not as the raw control byte.
TEST(AlbumArtDecoder, TheContentTypeInTheWarningIsEscaped)
{
    LogCapture log;
    const std::string bytes = "x";
    EXPECT_TRUE(AlbumArtDecoder().decode("image/\x1b[31mred", bytes.data(), bytes.size()).isNull());
    EXPECT_TRUE(log.contains("image/\\x1B[31mred")) << "escaped content type";
}
} // namespace

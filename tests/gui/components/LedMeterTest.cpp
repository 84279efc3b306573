// test-labels: gui
#include "gui/components/LedMeter.h"
#include "support/Rendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace
{
using tandrel::test::coloursNear;
using tandrel::test::countPixelsNear;
using tandrel::test::renderComponent;

// Two columns 13 wide, twelve rows 10 high: cell (channel c, segment i) spans
// x = 13c + 1 ... 13c + 11 and y = 1 + 10i ... 10 + 10i.
constexpr int channels = 2;
// Twelve segments of 10 px plus one spare pixel above and below give the 122 px height that the
// fixture sets and that the degenerate cases reuse.
constexpr int segments = 12;
constexpr int columnWidth = 13;
constexpr int rowHeight = 10;

// These are the exact colours expected at the top and bottom segment centres with the default
// style; the headroom test reuses bottom as its own style's second colour.
const juce::Colour top { 255, 80, 5 };
const juce::Colour bottom { 75, 226, 20 };

// Adding 1 + 5 puts the probe at the middle of the cell span described above. For example, channel
// 1, segment 11 gives (13 + 6, 1 + 110 + 5) = (19, 116).
juce::Point<int> cellCentre(int channel, int segment)
{
    return { channel * columnWidth + 1 + 5, 1 + segment * rowHeight + 5 };
}

/** One character per segment, top first: '#' lit, '.' dark. */
std::string litPattern(const juce::Image& image, int channel)
{
    // Only the centre pixel of each cell is sampled, so shading near cell edges never changes the
    // pattern, and any colour not near black counts as lit.
    std::string pattern;
    for (int segment = 0; segment < segments; ++segment)
    {
        const auto centre = cellCentre(channel, segment);
        const auto pixel = image.getPixelAt(centre.x, centre.y);
        pattern += coloursNear(pixel, juce::Colours::black) ? '.' : '#';
    }
    return pattern;
}

// Each value becomes a MeterLevel whose first member is that value and whose second is 0; the
// tests vary only the first and treat it as the peak.
juce::Array<MeterLevel> peaks(std::initializer_list<float> values)
{
    juce::Array<MeterLevel> levels;
    for (auto peak : values)
        levels.add({ peak, 0.0f });
    return levels;
}

// The fixture sizes its meter so that every cell lands where cellCentre and litPattern expect it.
class LedMeterTest : public ::testing::Test
{
protected:
    // The result is 26 x 122: two columns of 13 and twelve rows of 10, plus 2.
    LedMeterTest() { meter.setSize(channels * columnWidth, segments * rowHeight + 2); }

    std::string pattern(int channel) { return litPattern(renderComponent(meter), channel); }

    // The member initialiser runs before the constructor body, so setSize always acts on a meter
    // that already has its channels and segments.
    LedMeter meter { channels, segments };
};

// No setLevels call has happened yet, so both columns must render with every cell centre dark.
TEST_F(LedMeterTest, ANewMeterShowsEveryCellDark)
{
    const auto image = renderComponent(meter);
    EXPECT_EQ(litPattern(image, 0), "............");
    EXPECT_EQ(litPattern(image, 1), "............");
}

// EXPECT_EQ compares exactly rather than through coloursNear, so any blending or rounding at the
// two ends of the gradient fails the test.
TEST_F(LedMeterTest, TopAndBottomSegmentsHaveTheExactEndColours)
{
    meter.setLevels(peaks({ 1.0f, 1.0f }));
    const auto image = renderComponent(meter);

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto topCentre = cellCentre(channel, 0);
        const auto bottomCentre = cellCentre(channel, segments - 1);
        EXPECT_EQ(image.getPixelAt(topCentre.x, topCentre.y), top) << "channel " << channel;
        EXPECT_EQ(image.getPixelAt(bottomCentre.x, bottomCentre.y), bottom) << "channel " << channel;
    }
}

// The one-element array sets only channel 0 to zero, so channel 1 must keep its earlier full-scale
// level and stay fully lit.
TEST_F(LedMeterTest, AShortArrayUpdatesOnlyTheChannelsItHas)
{
    meter.setLevels(peaks({ 1.0f, 1.0f }));
    meter.setLevels(peaks({ 0.0f }));

    const auto image = renderComponent(meter);
    EXPECT_EQ(litPattern(image, 0), "............");
    EXPECT_EQ(litPattern(image, 1), "############");
}

TEST_F(LedMeterTest, CellsStopWhereTheWholeRowsEnd)
{
    // Twelve rows of 8 starting at y = 1 put the last row on y = 89 ... 96, so the leftover rows y
    // = 97 ... 99 belong to no cell.
    meter.setSize(channels * columnWidth, 100); // rows of 8: cells on y = 1 ... 96
    meter.setLevels(peaks({ 1.0f, 1.0f }));
    const auto image = renderComponent(meter);

    EXPECT_GT(countPixelsNear(image, { 0, 95, meter.getWidth(), 1 }, bottom), 0);
    // The last cell row must hold some drawn pixel, so fewer than the full width of y = 96 may be
    // fully transparent.
    EXPECT_LT(countPixelsNear(image, { 0, 96, meter.getWidth(), 1 }, juce::Colours::transparentBlack, 0),
              meter.getWidth());
    // The three leftover rows must be fully transparent across the whole width, so no cell may
    // stretch into the remainder.
    EXPECT_EQ(countPixelsNear(image, { 0, 97, meter.getWidth(), 3 }, juce::Colours::transparentBlack, 0),
              meter.getWidth() * 3);
}

// The steps run in order on one meter, so each expected count is judged against the segments that
// the previous step left lit.
TEST_F(LedMeterTest, RepaintsOnlyWhenTheLitSegmentsChange)
{
    tandrel::test::RepaintCounter repaints(meter);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    struct Step
    {
        std::initializer_list<float> peaks;
        int repaints;
    };
    // Segments light every 5 dB from -55 dB up: 0.5 (-6.0 dB) and 0.45 (-6.9 dB) light
    // the same ten, 0.6 (-4.4 dB) eleven; anything below -60 dB, and NaN, none.
    const Step steps[] = {
        { { 0.5f, 0.5f }, 1 },  { { 0.45f, 0.45f }, 0 }, { { 0.5f, 0.5f }, 0 },  { { 0.6f, 0.5f }, 1 },
        { { 0.0f, 0.0f }, 1 },  { { 0.0f, 0.0f }, 0 },    { { 1e-4f, nan }, 0 }, { { 0.0f }, 0 },
    };
    int step = 0;
    // Trace: from dark, 0.5 lights ten per channel (1 repaint). 0.45 and 0.5 keep them (0 each).
    // 0.6 on channel 0 adds an eleventh (1). Zeros darken everything (1), and zeros again change
    // nothing (0). 1e-4 (-80 dB) and NaN stay dark (0). A single zero leaves the still-dark
    // channel 1 alone (0).
    for (const auto& [levels, expected] : steps)
    {
        // The counter is reset each time, so the count covers only this step's setLevels call.
        repaints.reset();
        meter.setLevels(peaks(levels));
        EXPECT_EQ(repaints.count(), expected) << "step " << step++;
    }
}

// The range -18 ... +6 dB over twelve segments makes each segment 2 dB. 0 dB lights nine segments
// from the bottom, leaving the top three dark. 0.0316 (about -30 dB) lies under the -18 dB floor,
// so channel 1 stays dark.
TEST_F(LedMeterTest, AStyleWithHeadroomSpreadsTheSegmentsOverItsWholeRange)
{
    // From -18 to +6 dB in steps of 2: full scale (0 dB) reaches segment 3, not the top.
    meter.setStyle({ juce::Colours::blue, bottom, -18.0f, 6.0f });
    meter.setLevels(peaks({ 1.0f, 0.0316f })); // 0 dB and about -30 dB, below the floor

    const auto image = renderComponent(meter);
    EXPECT_EQ(litPattern(image, 0), "...#########");
    EXPECT_EQ(litPattern(image, 1), "............");

    // The one-element array changes only channel 0. Its top cell must then be exactly the style's
    // first colour, so that colour is the top end of the gradient.
    meter.setLevels(peaks({ 2.0f })); // +6 dB lights the top, now pure blue
    const auto topCentre = cellCentre(0, 0);
    EXPECT_EQ(renderComponent(meter).getPixelAt(topCentre.x, topCentre.y), juce::Colours::blue);
}

// ---------------------------------------------------------------------------------------
struct PeakCase
{
    // name becomes the generated test's suffix, and lit is the expected litPattern string.
    const char* name;
    float peak;
    const char* lit; // top segment first
};

// GoogleTest finds this overload to print the parameter, so failure messages show just the case
// name.
void PrintTo(const PeakCase& c, std::ostream* os)
{
    *os << c.name;
}

// This fixture combines LedMeterTest's sized meter with a PeakCase parameter.
class LedMeterPeaks : public LedMeterTest, public ::testing::WithParamInterface<PeakCase>
{
};

TEST_P(LedMeterPeaks, LightSegmentsFromTheBottomUpToThePeak)
{
    // Both channels get the same peak, so both columns must show the same pattern.
    meter.setLevels(peaks({ GetParam().peak, GetParam().peak }));
    const auto image = renderComponent(meter);
    EXPECT_EQ(litPattern(image, 0), GetParam().lit);
    EXPECT_EQ(litPattern(image, 1), GetParam().lit);
}

INSTANTIATE_TEST_SUITE_P(
    ByPeak, LedMeterPeaks,
    ::testing::Values(PeakCase { "Zero", 0.0f, "............" },
                      PeakCase { "Negative", -1.0f, "............" },
                      PeakCase { "NotANumber", std::numeric_limits<float>::quiet_NaN(), "............" },
                      PeakCase { "BelowTheFloor", 0.0009f, "............" },
                      PeakCase { "JustAboveTheBottomThreshold", 0.0018f, "...........#" },
                      PeakCase { "Half", 0.5f, "..##########" },
                      PeakCase { "FullScale", 1.0f, "############" },
                      PeakCase { "AboveFullScale", 2.0f, "############" }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
struct DegenerateCase
{
    const char* name;
    // channels and segments go to the LedMeter constructor; width and height go to setSize.
    int channels;
    int segments;
    int width;
    int height;
};

// This prints the name and the geometry, so a failing case shows the sizes it used.
void PrintTo(const DegenerateCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.channels << " x " << c.segments << " in " << c.width << " x " << c.height << ")";
}

// There is no shared meter here, because each case builds one with its own channel and segment
// counts.
class LedMeterDegenerate : public ::testing::TestWithParam<DegenerateCase>
{
};

TEST_P(LedMeterDegenerate, PaintsNothingAndDoesNotFail)
{
    const auto& c = GetParam();
    LedMeter degenerate(c.channels, c.segments);
    degenerate.setSize(c.width, c.height);
    // Two full-scale levels are set even when the meter has zero or negative channels, so extra
    // array entries must not make the meter draw or fail.
    degenerate.setLevels(peaks({ 1.0f, 1.0f }));

    const auto image = renderComponent(degenerate);
    // The count must equal width x height: every pixel of the image stays fully transparent.
    EXPECT_EQ(countPixelsNear(image, image.getBounds(), juce::Colours::transparentBlack, 0), c.width * c.height);
}

// The cases are no channels, negative channels, no segments, a 3 px width giving 1.5 px per column
// for two channels, and a 2 px height that holds only the two spare pixels with no room for a row.
INSTANTIATE_TEST_SUITE_P(Sizes, LedMeterDegenerate,
                         ::testing::Values(DegenerateCase { "NoChannels", 0, 12, 26, 122 },
                                           DegenerateCase { "NegativeChannels", -2, 12, 26, 122 },
                                           DegenerateCase { "NoSegments", 2, 0, 26, 122 },
                                           DegenerateCase { "NarrowerThanTwoPixelsAColumn", 2, 12, 3, 122 },
                                           DegenerateCase { "TwoPixelsHigh", 2, 12, 26, 2 }),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace

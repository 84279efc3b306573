// test-labels: unit asan

#include "qsl-common-cpp/audio/MonoStereoPanner.h"
#include "qsl-common-cpp/audio/MonoStereoTo_5_1_Panner.h"
#include "qsl-common-cpp/audio/MonoStereoTo_7_1_2_Panner.h"
#include "qsl-common-cpp/audio/MonoStereoTo_7_1_4_Panner.h"
#include "qsl-common-cpp/audio/PanUnit.h"
#include "qsl-common-cpp/audio/SurroundPanner.h"
#include "qsl-common-cpp/audio/SurroundPassthrough.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using juce::AudioChannelSet;

// Tests SurroundPanner, which picks a PannerImpl from the input and output channel layouts, and
// the PanUnit it builds on. run() fills every output channel with a stale marker and writes
// constant levels into the input. That input is a separate buffer or the output's first channels.
// It then processes several blocks, and expectChannelLevels requires each channel to be flat at
// its expected gain. The cases cover the levels each layout settles to, which implementation the
// factory picks and whether prepare succeeds, silence where nothing can be spread, the disabled
// copy, odd block lengths, pan and centre ramps, and PanUnit's three-way spread.
constexpr double sampleRate = 44100.0;
// Also the length run() is given in most tests; a block longer than the prepared size is tested
// separately.
constexpr int blockSize = 512;
// The framework panner ramps over 50 ms (2205 samples): the sixth block is past it.
constexpr int blocksToSettle = 5;
// Written into every output channel before each block: a channel the panner fails to
// write shows it.
constexpr float stale = 9.0f;

// Constant input levels, so that every output channel settles to a constant gain of them.
constexpr float a = 0.5f;  // stereo left
// Distinct from a and m so a swapped or mixed channel shows as a wrong level; a + b is 0.75.
constexpr float b = 0.25f; // stereo right
constexpr float m = 0.4f;  // mono

// Mono and stereo take the named levels; any other layout gets 0.1 per channel, channel c carrying
// 0.1 × (c + 1), so 5.1 reads 0.1 to 0.6, as fivePointOnePassedThrough expects.
std::vector<float> inputLevels(const AudioChannelSet& layout)
{
    if (layout == AudioChannelSet::mono())
        return { m };
    if (layout == AudioChannelSet::stereo())
        return { a, b };
    std::vector<float> levels;
    for (int c = 0; c < layout.size(); ++c)
        levels.push_back(0.1f * static_cast<float>(c + 1));
    return levels;
}

// Every case calls each setter, so the zero defaults are applied explicitly; rule stays unset
// unless a case needs a different pan rule; expected holds one settled level per output channel.
struct SignalCase
{
    const char* name;
    AudioChannelSet input;
    AudioChannelSet output;
    float pan = 0.0f;
    float secondary = 0.0f;
    float tertiary = 0.0f;
    float centre = 0.0f;
    float lfe = 0.0f;
    std::optional<juce::dsp::PannerRule> rule {};
    std::vector<float> expected {};

    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

/** Runs the panner over constant input, in place (the input is the output buffer's first
    channels, written again before each block) or from a buffer of its own, and returns the
    output buffer after the last block. */
juce::AudioBuffer<float> run(qsl::SurroundPanner& panner, const AudioChannelSet& inputLayout,
                             const AudioChannelSet& outputLayout, bool inPlace, int blocks, int samplesPerBlock)
{
    const auto levels = inputLevels(inputLayout);
    juce::AudioBuffer<float> input(inputLayout.size(), samplesPerBlock);
    // Allocated once and kept across blocks, so what it holds after the last block is the result.
    juce::AudioBuffer<float> output(outputLayout.size(), samplesPerBlock);
    for (int block = 0; block < blocks; ++block)
    {
        // Stale goes in before the input, so in place the input overwrites the first channels and
        // any channel the panner leaves unwritten still reads 9.
        for (int c = 0; c < output.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(output.getWritePointer(c), stale, samplesPerBlock);
        auto& source = inPlace ? output : input;
        for (int c = 0; c < inputLayout.size(); ++c)
            juce::FloatVectorOperations::fill(source.getWritePointer(c), levels[(std::size_t) c], samplesPerBlock);

        juce::dsp::AudioBlock<float> outputBlock(output);
        // A view of the first inputLayout.size() channels of source; in place these alias the
        // output's first channels.
        const juce::dsp::AudioBlock<const float> inputBlock =
            juce::dsp::AudioBlock<float>(source).getSubsetChannelBlock(0, (std::size_t) inputLayout.size());
        panner.process(inputBlock, outputBlock);
    }
    return output;
}

// Both the minimum and the maximum of each channel must be within 1e-5 of the expected level, so
// every sample must be there and a ramp still moving fails.
void expectChannelLevels(const juce::AudioBuffer<float>& output, const std::vector<float>& expected)
{
    // Stops before indexing expected when the channel counts differ.
    ASSERT_EQ(output.getNumChannels(), (int) expected.size());
    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax(output.getReadPointer(c), output.getNumSamples());
        EXPECT_NEAR(range.getStart(), expected[(std::size_t) c], 1.0e-5f) << "channel " << c;
        EXPECT_NEAR(range.getEnd(), expected[(std::size_t) c], 1.0e-5f) << "channel " << c;
    }
}

// Parameterised over the case and whether it runs in place, so every case runs twice.
class SurroundPannerSignal : public testing::TestWithParam<std::tuple<SignalCase, bool>>
{
};

TEST_P(SurroundPannerSignal, SettlesToTheLayoutsGains)
{
    const auto& [c, inPlace] = GetParam();
    qsl::SurroundPanner panner;
    ASSERT_TRUE(panner.prepare(blockSize, { c.input, c.output }, sampleRate));
    // Only cases that name a rule set one; the rest keep the panner's default rule.
    if (c.rule)
        panner.setRule(static_cast<int>(*c.rule));
    panner.setPan(c.pan);
    panner.setSecondaryPan(c.secondary);
    panner.setTertiaryPan(c.tertiary);
    panner.setCentreAmount(c.centre);
    panner.setLfeGain(c.lfe);

    // A copy, so the in-place adjustment does not alter the shared case.
    auto expected = c.expected;
    // Only mono or stereo into layouts with more than three channels are adjusted. For
    // monoTo51PannedRightWithLfe in place, channel 3 becomes 1.0 × (0.5m + 0) = 0.2 instead of the
    // separate run's m = 0.4.
    if (inPlace && c.input.size() <= 2 && c.output.size() > 3)
    {
        // The LFE feed reads the input as it stands after the centre blend, which in place
        // is the front pair just written.
        expected[3] = c.lfe * (expected[0] + (c.input.size() == 2 ? expected[1] : 0.0f));
    }
    // Five blocks are 2560 samples, past the 2205-sample ramp, so the sixth block checked is
    // wholly settled.
    expectChannelLevels(run(panner, c.input, c.output, inPlace, blocksToSettle + 1, blockSize), expected);
}

const auto s51 = AudioChannelSet::create5point1();
const auto s712 = AudioChannelSet::create7point1point2();
const auto s714 = AudioChannelSet::create7point1point4();
const auto mono = AudioChannelSet::mono();
const auto stereo = AudioChannelSet::stereo();

// testing::Bool() splits each case into _separate and _inPlace runs; in monoToStereoLinearRule the
// gains 0.5 and 1.5 match 2 × (1 − p) and 2 × p with p = (0.5 + 1) / 2 = 0.75.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SurroundPannerSignal,
    testing::Combine(
        testing::Values(
            SignalCase { .name = "monoToMonoCopies", .input = mono, .output = mono, .expected = { m } },
            SignalCase { .name = "monoToStereoCentred", .input = mono, .output = stereo, .expected = { m, m } },
            SignalCase { .name = "monoToStereoHardLeft", .input = mono, .output = stereo, .pan = -1.0f, .expected = { m, 0.0f } },
            SignalCase { .name = "monoToStereoLinearRule", .input = mono, .output = stereo, .pan = 0.5f,
                         .rule = juce::dsp::PannerRule::linear, .expected = { 0.5f * m, 1.5f * m } },
            SignalCase { .name = "stereoToStereoUnchanged", .input = stereo, .output = stereo, .expected = { a, b } },
            SignalCase { .name = "stereoBalanceRight", .input = stereo, .output = stereo, .pan = 0.5f, .expected = { 0.5f * a, b } },
            SignalCase { .name = "fivePointOnePassedThrough", .input = s51, .output = s51,
                         .expected = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f } },
            SignalCase { .name = "stereoTo51StartValues", .input = stereo, .output = s51, .expected = { a, b, 0, 0, a, b } },
            SignalCase { .name = "stereoTo51CentreTakesFrontPair", .input = stereo, .output = s51, .centre = 1.0f,
                         .expected = { 0, 0, a + b, 0, a, b } },
            SignalCase { .name = "stereoTo51AllSurroundWithLfe", .input = stereo, .output = s51, .secondary = -1.0f,
                         .lfe = 0.5f, .expected = { 0, 0, 0, 0.5f * (a + b), a, b } },
            SignalCase { .name = "monoTo51PannedRightWithLfe", .input = mono, .output = s51, .pan = 0.5f, .lfe = 1.0f,
                         .expected = { 0.5f * m, m, 0, m, 0.5f * m, m } },
            SignalCase { .name = "stereoTo712StartValuesAreSidesAndHeights", .input = stereo, .output = s712,
                         .expected = { 0, 0, 0, 0, a, b, 0, 0, a, b } },
            SignalCase { .name = "stereoTo712Front", .input = stereo, .output = s712, .secondary = 1.0f,
                         .expected = { a, b, 0, 0, 0, 0, 0, 0, a, b } },
            SignalCase { .name = "stereoTo712SidesAndRears", .input = stereo, .output = s712, .secondary = -0.5f,
                         .expected = { 0, 0, 0, 0, a, b, a, b, a, b } },
            SignalCase { .name = "stereoTo712NoHeights", .input = stereo, .output = s712, .secondary = 1.0f, .tertiary = -1.0f,
                         .expected = { a, b, 0, 0, 0, 0, 0, 0, 0, 0 } },
            SignalCase { .name = "stereoTo712OnlyHeights", .input = stereo, .output = s712, .secondary = 1.0f, .tertiary = 1.0f,
                         .expected = { 0, 0, 0, 0, 0, 0, 0, 0, a, b } },
            SignalCase { .name = "stereoTo714StartValues", .input = stereo, .output = s714,
                         .expected = { 0, 0, 0, 0, a, b, a, b, a, b, 0, 0 } },
            SignalCase { .name = "stereoTo714FrontIntoCentreWithLfe", .input = stereo, .output = s714, .secondary = 1.0f,
                         .centre = 1.0f, .lfe = 1.0f, .expected = { 0, 0, a + b, a + b, 0, 0, a, b, 0, 0, 0, 0 } },
            SignalCase { .name = "stereoTo714Rears", .input = stereo, .output = s714, .secondary = -1.0f,
                         .expected = { 0, 0, 0, 0, 0, 0, 0, 0, a, b, a, b } },
            SignalCase { .name = "monoTo714LeftFrontAndSide", .input = mono, .output = s714, .pan = -1.0f, .secondary = 0.5f,
                         .tertiary = -1.0f, .expected = { m, 0, 0, 0, m, 0, 0, 0, 0, 0, 0, 0 } }),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<SignalCase, bool>>& info)
    { return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_inPlace" : "_separate"); });

struct FactoryCase
{
    const char* name;
    AudioChannelSet input;
    AudioChannelSet output;
    // Names the PannerImpl subclass createPannerImpl must return, or none when no implementation
    // fits and prepare must fail.
    const char* expected; // the implementation's class, or "none"

    friend void PrintTo(const FactoryCase& c, std::ostream* os) { *os << c.name; }
};

// Names the implementation by dynamic_cast so a failure reports the class found; a class outside
// the list gives unknown.
std::string implementationName(const qsl::SurroundPanner::PannerImpl* impl)
{
    if (impl == nullptr)
        return "none";
    if (dynamic_cast<const qsl::MonoStereoPanner*>(impl) != nullptr)
        return "MonoStereoPanner";
    if (dynamic_cast<const qsl::SurroundPassthrough*>(impl) != nullptr)
        return "SurroundPassthrough";
    if (dynamic_cast<const qsl::MonoStereoTo_5_1_Panner*>(impl) != nullptr)
        return "MonoStereoTo_5_1_Panner";
    if (dynamic_cast<const qsl::MonoStereoTo_7_1_2_Panner*>(impl) != nullptr)
        return "MonoStereoTo_7_1_2_Panner";
    if (dynamic_cast<const qsl::MonoStereoTo_7_1_4_Panner*>(impl) != nullptr)
        return "MonoStereoTo_7_1_4_Panner";
    return "unknown";
}

class SurroundPannerFactory : public testing::TestWithParam<FactoryCase>
{
};

TEST_P(SurroundPannerFactory, PicksTheImplementationForTheLayouts)
{
    const auto& c = GetParam();
    // Only the type is inspected; the owning pointer returned is a temporary dropped after the
    // comparison.
    EXPECT_EQ(implementationName(qsl::SurroundPanner::createPannerImpl(c.input, c.output).get()), c.expected);

    qsl::SurroundPanner panner;
    // prepare must succeed exactly when the factory finds an implementation.
    EXPECT_EQ(panner.prepare(blockSize, { c.input, c.output }, sampleRate), std::string(c.expected) != "none");
}

// Among these layouts, a layout to itself and mono or stereo into 5.1, 7.1.2 or 7.1.4 get an
// implementation; downmixes and stereo into 5.0 or 7.1 get none.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SurroundPannerFactory,
    testing::Values(FactoryCase { "stereoToStereo", stereo, stereo, "MonoStereoPanner" },
                    FactoryCase { "monoToMono", mono, mono, "MonoStereoPanner" },
                    FactoryCase { "stereoToMono", stereo, mono, "none" },
                    FactoryCase { "surroundToStereo", s51, stereo, "none" },
                    FactoryCase { "fivePointOneToItself", s51, s51, "SurroundPassthrough" },
                    FactoryCase { "sevenPointOnePointFourToItself", s714, s714, "SurroundPassthrough" },
                    FactoryCase { "monoTo51", mono, s51, "MonoStereoTo_5_1_Panner" },
                    FactoryCase { "stereoTo712", stereo, s712, "MonoStereoTo_7_1_2_Panner" },
                    FactoryCase { "stereoTo714", stereo, s714, "MonoStereoTo_7_1_4_Panner" },
                    FactoryCase { "stereoTo50", stereo, AudioChannelSet::create5point0(), "none" },
                    FactoryCase { "stereoTo71", stereo, AudioChannelSet::create7point1(), "none" }),
    [](const testing::TestParamInfo<FactoryCase>& info) { return std::string(info.param.name); });

struct SilenceCase
{
    const char* name;
    AudioChannelSet input;
    AudioChannelSet output;

    friend void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }
};

class SurroundPannerSilence : public testing::TestWithParam<SilenceCase>
{
};

// Without an implementation, or with an input the surround panners cannot spread, an
// enabled panner writes silence over whatever the output held.
TEST_P(SurroundPannerSilence, EnabledPannerWritesSilence)
{
    const auto& c = GetParam();
    qsl::SurroundPanner panner;
    // The result is ignored: for layouts with no implementation prepare fails, yet process must
    // still write zeros.
    panner.prepare(blockSize, { c.input, c.output }, sampleRate);
    // Non-zero LFE and centre settings would make any partial mix through them show as a non-zero
    // channel.
    panner.setLfeGain(1.0f);
    panner.setCentreAmount(0.5f);
    // One block is enough, since silence needs no ramp, and every channel starting at stale proves
    // each one is overwritten.
    expectChannelLevels(run(panner, c.input, c.output, false, 1, blockSize), std::vector<float>((std::size_t) c.output.size(), 0.0f));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SurroundPannerSilence,
                         testing::Values(SilenceCase { "stereoTo50", stereo, AudioChannelSet::create5point0() },
                                         SilenceCase { "stereoTo71", stereo, AudioChannelSet::create7point1() },
                                         SilenceCase { "fivePointOneTo714", s51, s714 },
                                         SilenceCase { "quadraphonicTo51", AudioChannelSet::quadraphonic(), s51 }),
                         [](const testing::TestParamInfo<SilenceCase>& info) { return std::string(info.param.name); });

// A disabled panner copies the input into the output's first channels and zeroes the rest,
// ignoring the centre amount set here; separate and in place must agree.
TEST(SurroundPannerDisabled, CopiesTheInputAndSilencesTheRestSeparateAndInPlace)
{
    for (const bool inPlace : { false, true })
    {
        qsl::SurroundPanner panner;
        ASSERT_TRUE(panner.prepare(blockSize, { stereo, s51 }, sampleRate));
        panner.setCentreAmount(1.0f);
        panner.setEnabled(false);
        // Names which of the two passes failed.
        SCOPED_TRACE(inPlace ? "in place" : "separate");
        expectChannelLevels(run(panner, stereo, s51, inPlace, 1, blockSize), { a, b, 0, 0, 0, 0 });
    }
}

// Disabling before prepare must survive prepare: the mono input lands on channel 0 and the other
// eleven 7.1.4 channels read zero.
TEST(SurroundPannerDisabled, StaysDisabledAcrossPrepare)
{
    qsl::SurroundPanner panner;
    panner.setEnabled(false);
    ASSERT_TRUE(panner.prepare(blockSize, { mono, s714 }, sampleRate));
    auto expected = std::vector<float>(12, 0.0f);
    expected[0] = m;
    expectChannelLevels(run(panner, mono, s714, false, 1, blockSize), expected);
}

// Prepared for 64 samples but fed 4096-sample blocks, the whole block must be mixed, not only its
// first 64; three blocks, 12288 samples, pass the ramp.
TEST(SurroundPannerBlocks, BlockLongerThanPreparedIsProcessedWhole)
{
    qsl::SurroundPanner panner;
    ASSERT_TRUE(panner.prepare(64, { stereo, s714 }, sampleRate));
    panner.setSecondaryPan(1.0f);
    panner.setCentreAmount(1.0f);
    expectChannelLevels(run(panner, stereo, s714, false, 3, 4096), { 0, 0, a + b, 0, 0, 0, a, b, 0, 0, 0, 0 });
}

// The input has 100 samples and the output 200: the first 100 copy the input at unity and the
// rest, stale beforehand, must be zeroed.
TEST(SurroundPannerBlocks, OutputLongerThanInputGetsASilentTail)
{
    qsl::SurroundPanner panner;
    ASSERT_TRUE(panner.prepare(blockSize, { stereo, stereo }, sampleRate));
    juce::AudioBuffer<float> input(2, 100);
    juce::AudioBuffer<float> output(2, 200);
    for (int c = 0; c < 2; ++c)
    {
        juce::FloatVectorOperations::fill(input.getWritePointer(c), 1.0f, 100);
        juce::FloatVectorOperations::fill(output.getWritePointer(c), stale, 200);
    }
    juce::dsp::AudioBlock<float> outputBlock(output);
    // Called directly because run() always gives input and output the same length.
    panner.process(juce::dsp::AudioBlock<const float>(input), outputBlock);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(output.getSample(c, 99), 1.0f);
        EXPECT_EQ(output.getSample(c, 100), 0.0f);
        EXPECT_EQ(output.getSample(c, 199), 0.0f);
    }
}

// A pan change ramps over the framework panner's 50 ms; the LFE gain has no ramp.
TEST(SurroundPannerSmoothing, PanChangeRampsAndLfeGainApplies)
{
    qsl::SurroundPanner panner;
    ASSERT_TRUE(panner.prepare(blockSize, { stereo, s51 }, sampleRate));
    // Settles at centre pan first, so the next block starts from a steady state.
    run(panner, stereo, s51, false, blocksToSettle + 1, blockSize);

    panner.setPan(1.0f); // balance: left falls to 0
    panner.setLfeGain(2.0f);
    const auto firstBlock = run(panner, stereo, s51, false, 1, blockSize);
    const float* left = firstBlock.getReadPointer(0);
    // The first sample is still near the old gain a and the last has fallen but not to zero, with
    // no sample above the one before: a steady ramp longer than one block.
    EXPECT_GT(left[0], 0.99f * a);
    EXPECT_LT(left[blockSize - 1], left[0]);
    EXPECT_GT(left[blockSize - 1], 0.0f);
    for (int i = 1; i < blockSize; ++i)
        ASSERT_LE(left[i], left[i - 1]) << "sample " << i;
    // The LFE reads 2 × (a + b) = 1.5 exactly from the first sample, so its gain takes effect
    // without a ramp.
    EXPECT_EQ(firstBlock.getSample(3, 0), 2.0f * (a + b));

    // After five more blocks the left front and left surround are silent, the right side keeps b
    // and the LFE still reads 1.5.
    expectChannelLevels(run(panner, stereo, s51, false, blocksToSettle, blockSize), { 0, b, 0, 2.0f * (a + b), 0, b });
}

TEST(SurroundPannerSmoothing, CentreAmountRampsIntoTheCentre)
{
    qsl::SurroundPanner panner;
    ASSERT_TRUE(panner.prepare(blockSize, { stereo, s51 }, sampleRate));
    // Set from zero to one with no settling blocks, so the first block shows the ramp's start.
    panner.setCentreAmount(1.0f);
    const auto firstBlock = run(panner, stereo, s51, false, 1, blockSize);
    const float* centre = firstBlock.getReadPointer(2);
    EXPECT_LT(centre[0], 0.01f);
    EXPECT_GT(centre[blockSize - 1], centre[0]);
    // Still below a + b = 0.75 at the block's end, so the centre ramp lasts longer than 512
    // samples.
    EXPECT_LT(centre[blockSize - 1], a + b);
}

TEST(SurroundPannerSmoothing, ResetCentresAtOnce)
{
    // After settling hard left, reset must return to the centre without a ramp, so a single block
    // already reads a and b flat.
    qsl::SurroundPanner panner;
    ASSERT_TRUE(panner.prepare(blockSize, { stereo, stereo }, sampleRate));
    panner.setPan(-1.0f);
    run(panner, stereo, stereo, false, blocksToSettle + 1, blockSize);
    panner.reset();
    expectChannelLevels(run(panner, stereo, stereo, false, 1, blockSize), { a, b });
}

struct ThreeWayCase
{
    const char* name;
    float pan;
    std::vector<float> expected; // o0, o1, o2

    friend void PrintTo(const ThreeWayCase& c, std::ostream* os) { *os << c.name; }
};

class PanUnitThreeWay : public testing::TestWithParam<ThreeWayCase>
{
};

// One channel into three: -1 sends it to the first, +1 to the second, 0 to the third,
// also when the input is one of the outputs (as the surround layouts use it).
TEST_P(PanUnitThreeWay, SendsTheInputWhereThePanPoints)
{
    const auto& c = GetParam();
    // The aliased run must match the separate one, so writing o1 must not spoil the input the unit
    // is still reading.
    for (const bool inputIsSecondOutput : { false, true })
    {
        qsl::PanUnit unit;
        unit.prepare(blockSize, sampleRate);
        unit.setPan(c.pan);
        juce::AudioBuffer<float> input(1, blockSize);
        juce::AudioBuffer<float> output(3, blockSize);
        // Each block refills stale and the input, so only the last, settled block is checked.
        for (int block = 0; block < blocksToSettle + 1; ++block)
        {
            for (int ch = 0; ch < 3; ++ch)
                juce::FloatVectorOperations::fill(output.getWritePointer(ch), stale, blockSize);
            auto& source = inputIsSecondOutput ? output : input;
            const int sourceChannel = inputIsSecondOutput ? 1 : 0;
            juce::FloatVectorOperations::fill(source.getWritePointer(sourceChannel), m, blockSize);
            juce::dsp::AudioBlock<float> outputBlock(output);
            const juce::dsp::AudioBlock<const float> inputBlock =
                juce::dsp::AudioBlock<float>(source).getSingleChannelBlock((std::size_t) sourceChannel);
            unit.process(inputBlock, outputBlock);
        }
        SCOPED_TRACE(inputIsSecondOutput ? "input is o1" : "separate input");
        expectChannelLevels(output, c.expected);
    }
}

// A halfway pan gives full level m on both neighbouring outputs rather than m/2 each; only -1, 0
// and +1 feed a single output.
INSTANTIATE_TEST_SUITE_P(Pans, PanUnitThreeWay,
                         testing::Values(ThreeWayCase { "fullyFirst", -1.0f, { m, 0, 0 } },
                                         ThreeWayCase { "halfwayToFirst", -0.5f, { m, 0, m } },
                                         ThreeWayCase { "centre", 0.0f, { 0, 0, m } },
                                         ThreeWayCase { "halfwayToSecond", 0.5f, { 0, m, m } },
                                         ThreeWayCase { "fullySecond", 1.0f, { 0, m, 0 } }),
                         [](const testing::TestParamInfo<ThreeWayCase>& info) { return std::string(info.param.name); });
} // namespace

// test-labels: unit asan

#include "audio/PeakEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float releaseMs = 1000.0f;

/** The follower as the framework's ballistics filter computes it, one sample at a time:
    the behaviour the block-wise form must reproduce. */
class ReferenceFollower
{
public:
    // Attack time 0 makes the output jump to a new peak within the sample, and the peak level type
    // follows the rectified input. The filter is prepared for one channel with `blockSize` as its
    // largest block, which is the same preparation the envelope under test gets.
    ReferenceFollower(double sampleRate, int blockSize)
    {
        filter.setAttackTime(0.0f);
        filter.setReleaseTime(releaseMs);
        filter.setLevelCalculationType(juce::dsp::BallisticsFilterLevelCalculationType::peak);
        filter.prepare({ sampleRate, (juce::uint32) blockSize, 1 });
    }

    // Runs every sample through the filter in order, so its state carries over from block to
    // block. Of the filtered output it keeps the largest magnitude and the sum of squares, the two
    // figures the envelope returns for the same block.
    PeakEnvelope::BlockLevels process(const float* input, int numSamples)
    {
        PeakEnvelope::BlockLevels levels;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto y = filter.processSample(0, input[i]);
            levels.peak = std::max(levels.peak, std::abs(y));
            // Both factors are widened to double before multiplying, so each square is not rounded
            // to float before it is added.
            levels.sumOfSquares += (double) y * (double) y;
        }
        // Flushing after every block matches the `envelope.snapToZero()` call in the test, so both
        // flush at the same block boundaries. Without that, the denormal and silence cases would
        // compare decays that were cut off at different points.
        filter.snapToZero();
        return levels;
    }

private:
    juce::dsp::BallisticsFilter<float> filter;
};

using Signal = std::function<float(int index, std::mt19937& random)>;

// `blockSize` is what both followers are prepared with and `blockLength` is what each call hands
// them. The two differ in the shorter-than-prepared and longer-than-prepared cases.
struct EnvelopeCase
{
    std::string name;
    Signal signal;
    int blockSize = 512;   // prepared
    int blockLength = 512; // processed per call
    double sampleRate = 44100.0;

    // Lets the test framework print a failing case by its name, block sizes and rate instead of
    // raw bytes.
    friend void PrintTo(const EnvelopeCase& c, std::ostream* os)
    {
        *os << c.name << " (" << c.blockLength << " of " << c.blockSize << " at " << c.sampleRate << " Hz)";
    }
};

// A new distribution is made on each call, but its randomness comes from the shared generator. The
// sequence therefore depends only on the seed and on how many samples were drawn before.
float uniform(std::mt19937& random)
{
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
}

/** The two round differently; over these runs the per-sample recursion itself strays from
    exact arithmetic by up to about 2e-6 relative (the block-wise form by less), so they may
    differ by that much. A wrong constant, a missed attack or a lost sample costs far more. */
void expectClose(double actual, double expected, const std::string& what)
{
    // EXPECT_NEAR never accepts NaN against NaN, so a NaN reference is checked separately. For
    // example, an expected peak of 0.5 allows a difference of 2.5e-6. The 1e-30 term keeps the
    // tolerance above zero when the expected value is exactly 0, as it is in silence.
    if (std::isnan(expected))
    {
        EXPECT_TRUE(std::isnan(actual)) << what;
        return;
    }
    EXPECT_NEAR(actual, expected, 5e-6 * std::abs(expected) + 1e-30) << what;
}

class PeakEnvelopeMatchesTheReference : public testing::TestWithParam<EnvelopeCase>
{
};

TEST_P(PeakEnvelopeMatchesTheReference, BlockByBlock)
{
    const auto& c = GetParam();
    constexpr int blocks = 60;

    PeakEnvelope envelope;
    envelope.prepare(c.sampleRate, releaseMs, 1, c.blockSize);
    ReferenceFollower reference(c.sampleRate, c.blockSize);

    // A fixed seed makes each run reproducible. Each block is generated once and given to both
    // followers, so they always see identical samples.
    std::mt19937 random(7);
    std::vector<float> block((size_t) c.blockLength);
    int index = 0;
    for (int b = 0; b < blocks; ++b)
    {
        // `index` keeps counting across blocks, so every signal stays continuous over block
        // boundaries. For example, `stopAfterOneBlock` goes silent at sample 512 whatever the
        // block length.
        for (auto& sample : block)
            sample = c.signal(index++, random);

        const auto expected = reference.process(block.data(), c.blockLength);
        const auto actual = envelope.process(0, block.data(), c.blockLength);
        envelope.snapToZero();

        const auto where = "block " + std::to_string(b);
        expectClose(actual.peak, expected.peak, where + " peak");
        // Compares RMS, sqrt(sum / length), rather than the raw sums. This puts the tolerance on
        // the level a meter would show.
        expectClose(std::sqrt(actual.sumOfSquares / c.blockLength), std::sqrt(expected.sumOfSquares / c.blockLength),
                    where + " rms");
    }
}

const Signal noise = [](int, std::mt19937& random) { return uniform(random); };
const Signal sine = [](int i, std::mt19937&) { return 0.7f * std::sin(0.031f * (float) i); };
// Samples 0 to 699 are loud, 700 to 2099 are quiet, and the pattern repeats from 2100 on.
const Signal bursts = [](int i, std::mt19937& random) {
    // Loud stretches, then long quiet ones: attacks and long releases.
    return (i / 700) % 3 == 0 ? uniform(random) : 0.01f * uniform(random);
};
// A lone nonzero sample at i = 3, 1503, 3003 and so on, with silence between. Each one is an
// instant attack followed by a long release.
const Signal impulses = [](int i, std::mt19937&) { return i % 1500 == 3 ? (i % 2 == 0 ? 1.0f : -0.8f) : 0.0f; };
const Signal fullScaleSquare = [](int i, std::mt19937&) { return (i / 37) % 2 == 0 ? 1.0f : -1.0f; };
// The largest float below 0.998, a level just under the clip threshold named in
// `HeldLevelsStayExact`.
const Signal belowClip = [](int, std::mt19937&) { return std::nextafter(0.998f, 0.0f); };
const Signal silence = [](int, std::mt19937&) { return 0.0f; };
// With 512-sample blocks, exactly the first block is loud and every later block is pure release
// tail.
const Signal stopAfterOneBlock = [](int i, std::mt19937&) { return i < 512 ? 0.9f : 0.0f; };
const Signal denormals = [](int i, std::mt19937&) {
    // Every third sample is denorm_min times 0 to 99, and all others are 1e-9. This keeps the
    // follower's state in subnormal range.
    return i % 3 == 0 ? std::numeric_limits<float>::denorm_min() * (float) (i % 100) : 1.0e-9f;
};
// With 512-sample blocks the NaN falls in block 9 (5000 / 512 ≈ 9.8). `expectClose` then requires
// NaN from both followers.
const Signal nanOnce = [](int i, std::mt19937& random) {
    return i == 5000 ? std::numeric_limits<float>::quiet_NaN() : uniform(random);
};
// With 512-sample blocks the infinity lands in block 5 (3000 / 512 ≈ 5.9).
const Signal infinityOnce = [](int i, std::mt19937& random) {
    return i == 3000 ? -std::numeric_limits<float>::infinity() : uniform(random);
};

INSTANTIATE_TEST_SUITE_P(
    Signals, PeakEnvelopeMatchesTheReference,
    testing::Values(EnvelopeCase { "Noise", noise }, EnvelopeCase { "Sine", sine }, EnvelopeCase { "Bursts", bursts },
                    EnvelopeCase { "Impulses", impulses }, EnvelopeCase { "FullScaleSquare", fullScaleSquare },
                    EnvelopeCase { "JustBelowClip", belowClip }, EnvelopeCase { "Silence", silence },
                    EnvelopeCase { "StopAfterOneBlock", stopAfterOneBlock }, EnvelopeCase { "Denormals", denormals },
                    EnvelopeCase { "NanOnce", nanOnce }, EnvelopeCase { "InfinityOnce", infinityOnce },
                    EnvelopeCase { "NoiseOddBlock", noise, 509, 509 },
                    EnvelopeCase { "BurstsAt48k", bursts, 480, 480, 48000.0 },
                    EnvelopeCase { "SineAt192k", sine, 4096, 4096, 192000.0 },
                    EnvelopeCase { "NoiseSmallBlocks", noise, 64, 64 },
                    EnvelopeCase { "NoiseShorterThanPrepared", noise, 512, 100 },
                    EnvelopeCase { "BurstsLongerThanPrepared", bursts, 256, 1111 },
                    EnvelopeCase { "NoiseSampleBySample", noise, 1, 1 }),
    [](const testing::TestParamInfo<EnvelopeCase>& info) {
        // The case name becomes the test-name suffix, so it must stay a valid identifier, without
        // spaces.
        return info.param.name;
    });

TEST(PeakEnvelope, HeldLevelsStayExact)
{
    // Constant signals must come out as the very same float, or a level just below the
    // clip threshold would be shown as clipping.
    for (const auto value : { 0.5f, std::nextafter(0.998f, 0.0f), 1.0f, 0.123456f })
    {
        // A fresh envelope for each value means no earlier level's release can leak into the
        // comparison.
        PeakEnvelope envelope;
        envelope.prepare(44100.0, releaseMs, 1, 512);
        const std::vector<float> block(512, value);
        for (int b = 0; b < 20; ++b)
        {
            const auto levels = envelope.process(0, block.data(), 512);
            EXPECT_EQ(levels.peak, value) << "block " << b;
            // Exact equality, not `expectClose`: 512 equal squares must sum so that their root
            // comes back as the very same value.
            EXPECT_EQ(std::sqrt(levels.sumOfSquares / 512), (double) value) << "block " << b;
        }
    }
}

TEST(PeakEnvelope, ChannelsAreIndependentAndUnknownOnesMeasureNothing)
{
    PeakEnvelope envelope;
    envelope.prepare(44100.0, releaseMs, 2, 512);
    const std::vector<float> loud(512, 0.8f), quiet(512, 0.1f);
    envelope.process(0, loud.data(), 512);
    // A peak of exactly 0.1 shows that channel 1 did not inherit channel 0's 0.8 or its decay.
    EXPECT_EQ(envelope.process(1, quiet.data(), 512).peak, 0.1f);
    // Indices 2 and -1 lie outside the two channels that were prepared, and a loud block on them
    // still reports a zero peak.
    EXPECT_EQ(envelope.process(2, loud.data(), 512).peak, 0.0f);
    EXPECT_EQ(envelope.process(-1, loud.data(), 512).peak, 0.0f);
}
} // namespace

// test-labels: unit asan tsan

#include "audio/MeterSource.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <variant>

namespace
{
constexpr double sampleRate = 44100.0;

/** The per-sample factor of the 1000 ms release at 44.1 kHz. */
double releaseFactor()
{
    return std::exp(-2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate / 1000.0);
}

/** Level of `length` silent samples that follow a held level `start`, `offset` samples
    after the signal stopped. */
MeterLevel decay(double start, int offset, int length)
{
    double sum = 0.0;
    for (int k = 1; k <= length; ++k)
        sum += std::pow(start * std::pow(releaseFactor(), offset + k), 2.0);
    return { (float) (start * std::pow(releaseFactor(), offset + 1)), (float) std::sqrt(sum / length) };
}

struct Prepare
{
    int blockSize;
    int numChannels;
    double rate = sampleRate;
};

/** A block: `length` samples of `value` on each of `numChannels` channels, of which the
    last `tailLength` samples hold `tailValue` instead. */
struct Block
{
    int length;
    float value;
    int numChannels = 2;
    int tailLength = 0;
    float tailValue = 0.0f;
};

/** A timer tick; the published levels must match `expected`. */
struct Tick
{
    std::vector<MeterLevel> expected;
};

using Step = std::variant<Prepare, Block, Tick>;

struct MeterCase
{
    std::string name;
    std::vector<Step> steps;

    friend void PrintTo(const MeterCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<MeterLevel> both(MeterLevel level)
{
    return { level, level };
}

std::vector<MeterLevel> both(float value)
{
    return both(MeterLevel { value, value });
}

juce::AudioBuffer<float> makeBlock(const Block& b)
{
    juce::AudioBuffer<float> buffer(b.numChannels, b.length);
    for (int c = 0; c < b.numChannels; ++c)
        for (int i = 0; i < b.length; ++i)
            buffer.setSample(c, i, i >= b.length - b.tailLength ? b.tailValue : b.value);
    return buffer;
}

struct Recorder : IMeterSourceSubscriber
{
    std::vector<juce::Array<MeterLevel>> published;
    void onLevelsChanged(const juce::Array<MeterLevel>& levels) override { published.push_back(levels); }
};

class MeterSourceLevels : public testing::TestWithParam<MeterCase>
{
};

TEST_P(MeterSourceLevels, PublishesTheLastBlockAtEachTick)
{
    MeterSource meter;
    Recorder recorder;
    recorder.subscription = meter.subscribe(&recorder);

    int tick = 0;
    for (const auto& step : GetParam().steps)
    {
        if (const auto* p = std::get_if<Prepare>(&step))
        {
            meter.prepare(p->blockSize, p->numChannels, p->rate);
        }
        else if (const auto* b = std::get_if<Block>(&step))
        {
            meter.process(makeBlock(*b));
        }
        else
        {
            const auto& expected = std::get<Tick>(step).expected;
            meter.timerCallback();
            ++tick;
            ASSERT_EQ(recorder.published.size(), (size_t) tick);
            const auto& got = recorder.published.back();
            ASSERT_EQ(got.size(), (int) expected.size()) << "tick " << tick;
            EXPECT_EQ(meter.getLevels(), got);
            for (int c = 0; c < got.size(); ++c)
            {
                EXPECT_NEAR(got[c].peak, expected[(size_t) c].peak, 1e-5) << "tick " << tick << " channel " << c;
                EXPECT_NEAR(got[c].rms, expected[(size_t) c].rms, 1e-5) << "tick " << tick << " channel " << c;
            }
        }
    }
}

const float justAboveThreshold = 0.998f; // the float nearest 0.998 lies above it
const float justBelowThreshold = std::nextafter(0.998f, 0.0f);

INSTANTIATE_TEST_SUITE_P(
    Table, MeterSourceLevels,
    testing::Values(
        MeterCase { "ConstantHalf", { Prepare { 512, 2 }, Block { 512, 0.5f }, Tick { both(0.5f) } } },
        MeterCase { "FullScale", { Prepare { 512, 2 }, Block { 512, 1.0f }, Tick { both(1.0f) } } },
        MeterCase { "NegativeFullScale", { Prepare { 512, 2 }, Block { 512, -1.0f }, Tick { both(1.0f) } } },
        MeterCase { "JustAboveClipThresholdIsFullScale",
                    { Prepare { 512, 2 }, Block { 512, justAboveThreshold },
                      Tick { both({ 1.0f, justAboveThreshold }) } } },
        MeterCase { "JustBelowClipThresholdIsKept",
                    { Prepare { 512, 2 }, Block { 512, justBelowThreshold }, Tick { both(justBelowThreshold) } } },
        MeterCase { "Silence", { Prepare { 512, 2 }, Block { 512, 0.0f }, Tick { both(0.0f) } } },
        MeterCase { "NoBlockBetweenTicksPublishesZeros",
                    { Prepare { 512, 2 }, Block { 512, 0.5f }, Tick { both(0.5f) }, Tick { both(0.0f) } } },
        MeterCase { "ThreeBlocksBetweenTicksPublishOnlyTheLast",
                    { Prepare { 512, 2 }, Block { 512, 0.9f }, Block { 512, 0.0f }, Block { 512, 0.0f },
                      Tick { both(decay(0.9, 512, 512)) } } },
        MeterCase { "DecaysAfterTheSignalStops",
                    { Prepare { 512, 2 }, Block { 512, 0.5f }, Tick { both(0.5f) }, Block { 512, 0.0f },
                      Tick { both(decay(0.5, 0, 512)) }, Block { 512, 0.0f }, Tick { both(decay(0.5, 512, 512)) } } },
        MeterCase { "BlockLongerThanPreparedIsMeasuredWhole",
                    { Prepare { 256, 2 }, Block { 1024, 0.25f, 2, 100, 0.8f },
                      Tick { both({ 0.8f, (float) std::sqrt((924 * 0.0625 + 100 * 0.64) / 1024.0) }) } } },
        MeterCase { "BlockShorterThanPreparedMeasuresOnlyItsOwnSamples",
                    { Prepare { 512, 2 }, Block { 512, 0.2f }, Tick { both(0.2f) }, Block { 64, 0.6f },
                      Tick { both(0.6f) } } },
        MeterCase { "FewerChannelsThanPreparedLeaveTheRestAtZero",
                    { Prepare { 512, 2 }, Block { 512, 0.5f, 1 }, Tick { { { 0.5f, 0.5f }, { 0.0f, 0.0f } } } } },
        MeterCase { "ExtraChannelsAreIgnored",
                    { Prepare { 512, 2 }, Block { 512, 0.5f, 3 }, Tick { both(0.5f) } } },
        MeterCase { "UnpreparedPublishesAnEmptyArray", { Block { 512, 0.5f }, Tick { {} }, Tick { {} } } },
        MeterCase { "PrepareWithoutChannelsOrRateMeasuresNothing",
                    { Prepare { 512, 0 }, Block { 512, 0.5f }, Tick { {} }, Prepare { 512, 2, 0.0 },
                      Block { 512, 0.5f }, Tick { {} } } },
        MeterCase { "RepreparingResetsTheBallistics",
                    { Prepare { 512, 2 }, Block { 512, 0.9f }, Tick { both(0.9f) }, Prepare { 512, 2, 48000.0 },
                      Block { 512, 0.0f }, Tick { both(0.0f) } } },
        MeterCase { "RepreparingChangesTheChannelCount",
                    { Prepare { 512, 2 }, Block { 512, 0.5f }, Prepare { 512, 4 }, Block { 512, 0.5f, 4 },
                      Tick { { { 0.5f, 0.5f }, { 0.5f, 0.5f }, { 0.5f, 0.5f }, { 0.5f, 0.5f } } } } }),
    [](const testing::TestParamInfo<MeterCase>& info) { return info.param.name; });

TEST(MeterSource, PrepareOnTheMessageThreadSizesTheLevelsAtOnce)
{
    MeterSource meter;
    meter.prepare(512, 3, sampleRate);
    EXPECT_EQ(meter.getLevels().size(), 3);
}

TEST(MeterSource, TimerNotifiesAboutThirtyTimesASecond)
{
    MeterSource meter;
    Recorder recorder;
    recorder.subscription = meter.subscribe(&recorder);
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return recorder.published.size() >= 3; }));
}

TEST(MeterSource, SubscriberDestroyedFirstUnsubscribes)
{
    MeterSource meter;
    Recorder kept;
    kept.subscription = meter.subscribe(&kept);
    {
        Recorder gone;
        gone.subscription = meter.subscribe(&gone);
        EXPECT_TRUE(meter.subscribe(&gone).isEmpty());
    }
    meter.timerCallback();
    EXPECT_EQ(kept.published.size(), 1u);
}

TEST(MeterSource, MeterDestroyedFirstEmptiesTheSubscription)
{
    Recorder recorder;
    {
        MeterSource meter;
        recorder.subscription = meter.subscribe(&recorder);
        ASSERT_FALSE(recorder.subscription.isEmpty());
    }
    EXPECT_TRUE(recorder.subscription.isEmpty()); // its destruction later reaches nothing
}

TEST(MeterSource, PrepareOnAnotherThreadDoesNotDisturbTheTick)
{
    MeterSource meter;
    Recorder recorder;
    recorder.subscription = meter.subscribe(&recorder);

    std::atomic<bool> stop { false };
    std::thread preparer([&] {
        for (int i = 0; ! stop.load(); ++i)
            meter.prepare(512, 1 + i % 8, sampleRate);
    });
    for (int i = 0; i < 2000; ++i)
        meter.timerCallback();
    stop = true;
    preparer.join();

    for (const auto& levels : recorder.published)
        EXPECT_LE(levels.size(), 8);
}
} // namespace

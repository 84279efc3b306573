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
// The rate every Prepare step uses by default; the expected release values below are computed for
// it.
constexpr double sampleRate = 44100.0;

/** The per-sample factor of the 1000 ms release at 44.1 kHz. */
double releaseFactor()
{
    // The exponent is -2π·1000/44100/1000 ≈ -1.4248e-4, so each silent sample keeps about 0.999858
    // of the level; over a 512-sample block that is about 0.9297.
    return std::exp(-2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate / 1000.0);
}

/** Level of `length` silent samples that follow a held level `start`, `offset` samples
    after the signal stopped. */
MeterLevel decay(double start, int offset, int length)
{
    // Models the meter's release: sample k of the window is start·f^(offset+k). The peak is the
    // first and largest of them, the rms is taken over all length samples; decay(0.5, 0, 512)
    // gives a peak of about 0.49993.
    double sum = 0.0;
    for (int k = 1; k <= length; ++k)
        sum += std::pow(start * std::pow(releaseFactor(), offset + k), 2.0);
    return { (float) (start * std::pow(releaseFactor(), offset + 1)), (float) std::sqrt(sum / length) };
}

// Arguments in the order prepare takes them; a channel count of 0 or a rate of 0.0 leaves the
// meter measuring nothing, as PrepareWithoutChannelsOrRateMeasuresNothing expects.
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
    // Counted from the end: with length 1024 and tailLength 100, samples 924 to 1023 hold
    // tailValue.
    int tailLength = 0;
    float tailValue = 0.0f;
};

/** A timer tick; the published levels must match `expected`, and the subscriber hears of
    them only when they changed (or it has not heard any yet). */
struct Tick
{
    // One entry per channel, in the order getLevels returns them; an empty vector means the meter
    // has no channels.
    std::vector<MeterLevel> expected;
    // False when the tick's levels equal the ones last published, so the subscriber must not be
    // called again.
    bool notifies = true;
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

// Peak and rms equal, as for a block holding one constant value on every sample.
std::vector<MeterLevel> both(float value)
{
    return both(MeterLevel { value, value });
}

// Wraps the levels in the juce::Array the subscriber receives, so published arrays can be compared
// whole.
juce::Array<MeterLevel> asArray(const std::vector<MeterLevel>& levels)
{
    return { levels.data(), (int) levels.size() };
}

juce::AudioBuffer<float> makeBlock(const Block& b)
{
    juce::AudioBuffer<float> buffer(b.numChannels, b.length);
    for (int c = 0; c < b.numChannels; ++c)
        for (int i = 0; i < b.length; ++i)
            buffer.setSample(c, i, i >= b.length - b.tailLength ? b.tailValue : b.value);
    return buffer;
}

// Keeps every array the meter hands its subscriber, in order, so a test can count notifications as
// well as read them.
struct Recorder : IMeterSourceSubscriber
{
    std::vector<juce::Array<MeterLevel>> published;
    void onLevelsChanged(const juce::Array<MeterLevel>& levels) override { published.push_back(levels); }
};

class MeterSourceLevels : public testing::TestWithParam<MeterCase>
{
};

// Ticks happen only where the row puts a Tick. After each, the number of notifications must equal
// the ticks marked to notify, and the last published array must equal getLevels, so a tick that
// stays silent must hold exactly the levels last sent.
TEST_P(MeterSourceLevels, PublishesTheLastBlockAtEachTick)
{
    MeterSource meter;
    Recorder recorder;
    // Subscribing before the first step gives every tick someone to notify; a tick that finds no
    // subscriber publishes nothing.
    recorder.subscription = meter.subscribe(&recorder);

    int tick = 0;
    size_t notifications = 0;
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
            const auto& [expected, notifies] = std::get<Tick>(step);
            meter.timerCallback();
            ++tick;
            notifications += notifies ? 1 : 0;
            ASSERT_EQ(recorder.published.size(), notifications) << "tick " << tick;
            const auto& got = meter.getLevels();
            // Checked before the loop below indexes expected by the meter's channel count.
            ASSERT_EQ(got.size(), (int) expected.size()) << "tick " << tick;
            ASSERT_FALSE(recorder.published.empty());
            EXPECT_EQ(recorder.published.back(), got) << "tick " << tick;
            for (int c = 0; c < got.size(); ++c)
            {
                EXPECT_NEAR(got[c].peak, expected[(size_t) c].peak, 1e-5) << "tick " << tick << " channel " << c;
                EXPECT_NEAR(got[c].rms, expected[(size_t) c].rms, 1e-5) << "tick " << tick << " channel " << c;
            }
        }
    }
}

const float justAboveThreshold = 0.998f; // the float nearest 0.998 lies above it
// The largest float below 0.998f: its row expects it reported unchanged, while 0.998f itself shows
// a peak of 1.0 with its rms untouched.
const float justBelowThreshold = std::nextafter(0.998f, 0.0f);

// The release runs through every block, but only the last block before a tick is published: in
// ThreeBlocksBetweenTicksPublishOnlyTheLast the second silent block starts 512 samples after the
// 0.9 stopped, hence decay(0.9, 512, 512). In BlockLongerThanPreparedIsMeasuredWhole the rms is
// sqrt((924·0.0625 + 100·0.64)/1024) ≈ 0.3448 over all 1024 samples although 256 were prepared.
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
        MeterCase { "SilenceGoesOnWithoutNotifications",
                    { Prepare { 512, 2 }, Block { 512, 0.0f }, Tick { both(0.0f) }, Block { 512, 0.0f },
                      Tick { both(0.0f), false }, Tick { both(0.0f), false } } },
        MeterCase { "AnUnchangedLevelIsNotRepeated",
                    { Prepare { 512, 2 }, Block { 512, 1.0f }, Tick { both(1.0f) }, Block { 512, 1.0f },
                      Tick { both(1.0f), false }, Block { 512, 1.0f, 1 }, Tick { { { 1.0f, 1.0f }, { 0.0f, 0.0f } } } } },
        MeterCase { "NoBlockBetweenTicksPublishesZeros",
                    { Prepare { 512, 2 }, Block { 512, 0.5f }, Tick { both(0.5f) }, Tick { both(0.0f) },
                      Tick { both(0.0f), false } } },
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
        MeterCase { "UnpreparedPublishesAnEmptyArrayOnce", { Block { 512, 0.5f }, Tick { {} }, Tick { {}, false } } },
        MeterCase { "PrepareWithoutChannelsOrRateMeasuresNothing",
                    { Prepare { 512, 0 }, Block { 512, 0.5f }, Tick { {} }, Prepare { 512, 2, 0.0 },
                      Block { 512, 0.5f }, Tick { {}, false } } },
        MeterCase { "RepreparingResetsTheBallistics",
                    { Prepare { 512, 2 }, Block { 512, 0.9f }, Tick { both(0.9f) }, Prepare { 512, 2, 48000.0 },
                      Block { 512, 0.0f }, Tick { both(0.0f) } } },
        MeterCase { "RepreparingChangesTheChannelCount",
                    { Prepare { 512, 2 }, Block { 512, 0.5f }, Prepare { 512, 4 }, Block { 512, 0.5f, 4 },
                      Tick { { { 0.5f, 0.5f }, { 0.5f, 0.5f }, { 0.5f, 0.5f }, { 0.5f, 0.5f } } } } }),
    [](const testing::TestParamInfo<MeterCase>& info) { return info.param.name; });

// The level array takes the prepared channel count at once, without waiting for a tick.
TEST(MeterSource, PrepareOnTheMessageThreadSizesTheLevelsAtOnce)
{
    MeterSource meter;
    meter.prepare(512, 3, sampleRate);
    EXPECT_EQ(meter.getLevels().size(), 3);
}

// Dropping the subscription does not stop the timer by itself; the next tick finds nobody, stops
// it and publishes nothing.
TEST(MeterSource, TicksOnlyWhileSomeoneSubscribes)
{
    MeterSource meter;
    meter.prepare(512, 2, sampleRate);
    EXPECT_FALSE(meter.isTicking()) << "nobody listens: no timer";

    Recorder recorder;
    recorder.subscription = meter.subscribe(&recorder);
    EXPECT_TRUE(meter.isTicking());

    recorder.subscription.reset();
    meter.timerCallback();
    EXPECT_FALSE(meter.isTicking()) << "the tick that finds nobody stops the timer";
    EXPECT_TRUE(recorder.published.empty());

    Recorder second;
    second.subscription = meter.subscribe(&second);
    EXPECT_TRUE(meter.isTicking()) << "a new subscriber starts it again";
}

TEST(MeterSource, TheTimerDeliversLevelsAndANewSubscriberGetsThemOnce)
{
    MeterSource meter;
    meter.prepare(512, 2, sampleRate);
    meter.process(makeBlock({ 512, 0.5f }));

    Recorder first;
    first.subscription = meter.subscribe(&first);
    // Here the meter's own timer delivers, so the test pumps the message loop until the first
    // array arrives.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return ! first.published.empty(); }));
    EXPECT_EQ(first.published.front(), asArray(both(0.5f)));

    // The levels are now zeros and stay so; a late subscriber still hears them once.
    meter.timerCallback();
    Recorder second;
    // The levels are already zero when this subscriber joins, yet its first tick notifies it; the
    // next does not, since nothing changed.
    second.subscription = meter.subscribe(&second);
    meter.timerCallback();
    meter.timerCallback();
    ASSERT_EQ(second.published.size(), 1u);
    EXPECT_EQ(second.published.front(), asArray(both(0.0f)));
}

TEST(MeterSource, AStoppedSignalNotifiesWhileItDecaysAndThenFallsSilent)
{
    MeterSource meter;
    Recorder recorder;
    recorder.subscription = meter.subscribe(&recorder);
    meter.prepare(512, 2, sampleRate);

    meter.process(makeBlock({ 512, 0.8f }));
    meter.timerCallback();
    ASSERT_EQ(recorder.published.size(), 1u);

    // The audio callback goes on with silence, a block per tick, for a minute.
    int lastNotifyingTick = 0;
    // 1800 ticks of one 512-sample block each; after 30 of them the 0.8 has fallen only to about
    // 0.8·0.9297^30 ≈ 0.09, so notifications must still be coming then.
    constexpr int ticks = 60 * 30;
    for (int tick = 1; tick <= ticks; ++tick)
    {
        const auto before = recorder.published.size();
        meter.process(makeBlock({ 512, 0.0f }));
        meter.timerCallback();
        if (recorder.published.size() != before)
            lastNotifyingTick = tick;
    }

    EXPECT_GT(lastNotifyingTick, 30) << "the 1000 ms release is shown as it decays";
    // The meter must settle on a level it no longer changes well before the last 900 ticks, or
    // silence would keep notifying.
    EXPECT_LT(lastNotifyingTick, ticks / 2) << "settled silence notifies nothing";
    EXPECT_EQ(recorder.published.back(), asArray(both(0.0f)));
}

TEST(MeterSource, SubscriberDestroyedFirstUnsubscribes)
{
    MeterSource meter;
    Recorder kept;
    kept.subscription = meter.subscribe(&kept);
    {
        Recorder gone;
        gone.subscription = meter.subscribe(&gone);
        // Subscribing the same subscriber twice gives an empty subscription, so gone holds one
        // registration, ended when it is destroyed before the tick.
        EXPECT_TRUE(meter.subscribe(&gone).isEmpty());
    }
    meter.timerCallback();
    EXPECT_EQ(kept.published.size(), 1u);
}

// The meter's destruction empties a subscription it gave out, so the subscription's own
// destruction afterwards has nothing left to reach.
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

// Races prepare with channel counts 1 to 8 (1 + i % 8) against 2000 ticks, under the thread
// sanitizer by its tsan label; every published array must have at most 8 entries, the largest
// count any prepare asked for.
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

// test-labels: unit asan
// test-process: per-case

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/CountedAllocations.h"

#include "qsl-common-cpp/logging/LoggingSetup.h"

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <ostream>
#include <regex>

using tandrel::test::CountingSource;
using tandrel::test::LogCapture;
using tandrel::test::ProcessorTestEnvironment;

using tandrel::test::allocationsCounted;
using tandrel::test::countingAllocations;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int preparedBlockSize = 512;

/** A stereo block of varied, non-zero, normal samples. */
juce::AudioBuffer<float> inputBlock(int numSamples, int seed = 1)
{
    // Each call with the same seed yields the same block, so callers pass a different seed per
    // round to get fresh data; every sample lies within about ±0.26, since the random part spans
    // ±0.25 and a fixed ±0.01 offset is added.
    juce::AudioBuffer<float> buffer(2, numSamples);
    juce::Random random(seed);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(channel, i, (random.nextFloat() - 0.5f) * 0.5f + (random.nextBool() ? 0.01f : -0.01f));
    return buffer;
}

class PluginProcessorTest : public testing::Test
{
protected:
    // Declared before the processor so it is built first and destroyed last, because the processor
    // is constructed from its server settings.
    ProcessorTestEnvironment environment;
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>(environment.serverSettings());
    juce::MidiBuffer midi;

    ~PluginProcessorTest() override
    {
        // The processor is destroyed first so that anything it posts while shutting down is run by
        // the message pump while the environment is still alive.
        processor.reset();
        tandrel::test::runPostedMessages();
    }

    // Every test that processes audio calls this first; tests that never call it check behaviour
    // that needs no prepared processor.
    void prepare(int blockSize = preparedBlockSize) { processor->prepareToPlay(sampleRate, blockSize); }
};

// ---------------------------------------------------------------------------------------
struct LayoutCase
{
    const char* name;
    // Made when the case runs: a channel set held in the static table would outlive the
    // framework and show in its leak report.
    juce::AudioChannelSet (*input)();
    juce::AudioChannelSet (*output)();
    // The value checkBusesLayoutSupported must return for this pair of channel sets.
    bool supported;
};

// Lets gtest print a case by its name in failure messages rather than as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class PluginProcessorLayoutTest : public PluginProcessorTest, public testing::WithParamInterface<LayoutCase>
{
};

// The layout has exactly one input and one output bus, and the table expects only stereo in with
// stereo out to be accepted.
TEST_P(PluginProcessorLayoutTest, OnlyStereoInToStereoOut)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(GetParam().input());
    layout.outputBuses.add(GetParam().output());
    EXPECT_EQ(processor->checkBusesLayoutSupported(layout), GetParam().supported);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PluginProcessorLayoutTest,
    testing::Values(LayoutCase { "stereo in, stereo out", &juce::AudioChannelSet::stereo, &juce::AudioChannelSet::stereo, true },
                    LayoutCase { "mono in, stereo out", &juce::AudioChannelSet::mono, &juce::AudioChannelSet::stereo, false },
                    LayoutCase { "disabled in, stereo out", &juce::AudioChannelSet::disabled, &juce::AudioChannelSet::stereo, false },
                    LayoutCase { "stereo in, mono out", &juce::AudioChannelSet::stereo, &juce::AudioChannelSet::mono, false },
                    LayoutCase { "mono in, mono out", &juce::AudioChannelSet::mono, &juce::AudioChannelSet::mono, false },
                    LayoutCase { "stereo in, disabled out", &juce::AudioChannelSet::stereo, &juce::AudioChannelSet::disabled, false },
                    LayoutCase { "5.1 in, 5.1 out", &juce::AudioChannelSet::create5point1, &juce::AudioChannelSet::create5point1, false }),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so each run of other
        // characters becomes one underscore; "5.1 in, 5.1 out" becomes "5_1_in_5_1_out".
        return std::regex_replace(std::string(info.param.name), std::regex("[^A-Za-z0-9]+"), "_");
    });

TEST_F(PluginProcessorTest, DefaultBusesAreStereoInputAndOutput)
{
    ASSERT_EQ(processor->getBusCount(true), 1);
    ASSERT_EQ(processor->getBusCount(false), 1);
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    // Two channels on each side means the default buses are stereo.
    EXPECT_EQ(processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
}

// ---------------------------------------------------------------------------------------
struct BlockCase
{
    const char* name;
    int numSamples;
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.numSamples << " samples)";
}

class PluginProcessorBlockTest : public PluginProcessorTest, public testing::WithParamInterface<BlockCase>
{
};

// With no input source registered, the processed block must equal the input exactly; ASSERT_EQ
// compares floats with no tolerance.
TEST_P(PluginProcessorBlockTest, WithoutSendersTheOutputIsTheInputBitForBit)
{
    prepare();
    auto block = inputBlock(GetParam().numSamples);
    // A snapshot of the block before processing, used as the reference the output is checked
    // against.
    const auto input = block;
    processor->processBlock(block, midi);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_EQ(block.getSample(channel, i), input.getSample(channel, i)) << "channel " << channel << ", sample " << i;
}

// Three rounds check that the source's output carries on across block boundaries rather than
// restarting each block.
TEST_P(PluginProcessorBlockTest, TheServersMixIsAddedToTheInputOverTheWholeBlock)
{
    CountingSource source;
    // The source is registered before prepare, so it is already present when the processor is set
    // up.
    processor->getAirplayServer().addInputSource(&source, false);
    prepare();

    // Running count of samples already rendered; with 333-sample blocks, round 1 expects the
    // source values from index 333 onward.
    long long rendered = 0;
    for (int round = 0; round < 3; ++round)
    {
        auto block = inputBlock(GetParam().numSamples, round + 1);
        const auto input = block;
        processor->processBlock(block, midi);
        for (int i = 0; i < block.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
                ASSERT_FLOAT_EQ(block.getSample(channel, i), input.getSample(channel, i) + CountingSource::valueAt(rendered + i))
                    << "round " << round << ", channel " << channel << ", sample " << i;
        rendered += block.getNumSamples();
    }
    // The server holds a pointer to this local source, so it is removed before the source goes out
    // of scope.
    processor->getAirplayServer().removeInputSource(&source);
}

// The sizes cover a single sample, an odd size, exactly the prepared size, one more than it, and 3
// * 512 + 77 = 1613, which spans several prepared blocks.
INSTANTIATE_TEST_SUITE_P(Blocks, PluginProcessorBlockTest,
                         testing::Values(BlockCase { "one_sample", 1 }, BlockCase { "odd", 333 },
                                         BlockCase { "prepared", preparedBlockSize },
                                         BlockCase { "one_more_than_prepared", preparedBlockSize + 1 },
                                         BlockCase { "several_times_prepared", 3 * preparedBlockSize + 77 }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginProcessorTest, TheMeterSeesTheSumOfInputAndMix)
{
    CountingSource source; // every sample is at least 0.125
    processor->getAirplayServer().addInputSource(&source, false);
    prepare();

    juce::AudioBuffer<float> block(2, preparedBlockSize);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill(block.getWritePointer(channel), 0.5f, preparedBlockSize);
    processor->processBlock(block, midi);
    processor->getAirplayServer().removeInputSource(&source);

    // A dynamic_cast to a reference throws std::bad_cast if the meter is not a MeterSource, which
    // fails the test.
    auto& meter = dynamic_cast<MeterSource&>(processor->getMeterSource());
    // Called directly so the levels are updated without waiting for a timer to fire.
    meter.timerCallback();
    const auto& levels = meter.getLevels();
    ASSERT_EQ(levels.size(), 2);
    // The peak of the processed output on channel 0 is the reference for both channels, so the
    // meter must see input plus mix, not the input alone.
    const auto expectedPeak = block.getMagnitude(0, 0, preparedBlockSize);
    EXPECT_GT(expectedPeak, 0.625f);
    for (const auto& level : levels)
        EXPECT_FLOAT_EQ(level.peak, expectedPeak);
}

TEST_F(PluginProcessorTest, AZeroLengthBlockLeavesTheLoadFigureUsable)
{
    prepare();
    juce::AudioBuffer<float> empty(2, 0);
    // A block of zero samples is processed first; the next, normal block must still leave a finite
    // load percentage.
    processor->processBlock(empty, midi);
    auto block = inputBlock(preparedBlockSize);
    processor->processBlock(block, midi);
    EXPECT_TRUE(std::isfinite(processor->getLoadPercentage()));
}

TEST_F(PluginProcessorTest, PreparingAgainWithTheSameBlockSizeKeepsTheMixBuffer)
{
    prepare(256);
    // The storage pointer is kept to show that release followed by a prepare with the same size
    // reuses the same buffer.
    const auto* storage = processor->getMixBufferStorage();
    processor->releaseResources();
    prepare(256);
    EXPECT_EQ(processor->getMixBufferStorage(), storage);
    EXPECT_EQ(processor->getMixBufferCapacity(), 256);

    // A larger block size must grow the capacity to match.
    prepare(1024);
    EXPECT_EQ(processor->getMixBufferCapacity(), 1024);
}

#if TANDREL_COUNT_ALLOCATIONS
TEST_F(PluginProcessorTest, ProcessingAllocatesNothing)
{
    CountingSource source;
    processor->getAirplayServer().addInputSource(&source, false);
    prepare();
    auto normal = inputBlock(preparedBlockSize);
    auto longer = inputBlock(2 * preparedBlockSize + 5);
    // This warm-up call happens before counting is switched on, so allocations made on first use
    // are not counted.
    processor->processBlock(normal, midi); // any first-use work happens here

    countingAllocations = true;
    processor->processBlock(normal, midi);
    // A block of 1029 samples, longer than the prepared 512, must also be processed without
    // allocating.
    processor->processBlock(longer, midi);
    countingAllocations = false;

    processor->getAirplayServer().removeInputSource(&source);
    EXPECT_EQ(allocationsCounted, 0);
}
#endif

// ---------------------------------------------------------------------------------------
TEST_F(PluginProcessorTest, TheServerStartsOnceOnTheMessageThread)
{
    // Construction alone does not start the server; it starts only once the message loop runs.
    EXPECT_FALSE(processor->getAirplayServer().isRunning());
    ASSERT_TRUE(tandrel::test::pumpUntil([this] { return processor->getAirplayServer().isRunning(); }));
    // Remaining posted messages are drained so that a second start would show up as a second
    // advertisement.
    tandrel::test::runPostedMessages();
    EXPECT_EQ(environment.advertisementCount(), 1);
}

TEST(PluginProcessorStartTest, AProcessorGoneBeforeItsStartStartsNothing)
{
    ProcessorTestEnvironment environment;
    // LoggingSetup is obtained before LogCapture is made, so the capture is created after logging
    // is in place.
    qsl::LoggingSetup::getInstance();
    LogCapture log;
    // The processor is destroyed before the message loop runs, so its pending start must do
    // nothing.
    std::make_unique<PluginProcessor>(environment.serverSettings()).reset();
    tandrel::test::runPostedMessages();
    EXPECT_EQ(environment.advertisementCount(), 0);
    EXPECT_FALSE(log.contains("AirPlay server bound to port"));
}

TEST(PluginProcessorInstancesTest, TwoProcessorsSetLoggingUpOnceAndAreCounted)
{
    ProcessorTestEnvironment environment;
    {
        auto first = std::make_unique<PluginProcessor>(environment.serverSettings());
        // Both processors exist at once, so the instance count reaches two before either is
        // removed.
        auto second = std::make_unique<PluginProcessor>(environment.serverSettings());
        first.reset();
        second.reset();
    }
    tandrel::test::runPostedMessages();
    // Flushing writes all buffered lines to the log file before it is read.
    spdlog::default_logger()->flush();

    const auto text = environment.logFile().loadFileAsString().toStdString();
    auto count = [&text](const std::string& needle) {
        size_t n = 0;
        // The search restarts one character past each match, so every starting position of the
        // needle is counted.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };
    // Logging is started once even though two processors were created.
    EXPECT_EQ(count("Starting new log"), 1u);
    const auto added1 = text.find("Added plugin instance (now 1 total)");
    const auto added2 = text.find("Added plugin instance (now 2 total)");
    const auto left1 = text.find("Removed plugin instance (1 left)");
    const auto left0 = text.find("Removed plugin instance (0 left)");
    ASSERT_NE(added1, std::string::npos);
    ASSERT_NE(added2, std::string::npos);
    ASSERT_NE(left1, std::string::npos);
    ASSERT_NE(left0, std::string::npos);
    // Positions in the log file give the order of events: both additions happen before either
    // removal, and the count goes down from 1 left to 0 left.
    EXPECT_LT(added1, added2);
    EXPECT_LT(added2, left1);
    EXPECT_LT(left1, left0);
}

// ---------------------------------------------------------------------------------------
TEST_F(PluginProcessorTest, TheSingleProgramTakesAnyIndex)
{
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getProgramName(5), "Default");
    // With a single program, index 7 renames that program, so indexes 0 and -3 return the new name
    // too.
    processor->changeProgramName(7, "Evening");
    EXPECT_EQ(processor->getProgramName(0), "Evening");
    EXPECT_EQ(processor->getProgramName(-3), "Evening");
}

TEST_F(PluginProcessorTest, EditorsGetTheirApplicationsDeviceManager)
{
    // A local application context whose device manager the standalone editor should receive.
    struct Application : IApplicationContext
    {
        juce::AudioDeviceManager manager;
        juce::AudioDeviceManager* getAudioDeviceManager() override { return &manager; }
    } application;

    // Without an application context the editor has no device manager, yet it still shares the
    // processor's bug report.
    std::unique_ptr<juce::AudioProcessorEditor> hosted(processor->createEditor());
    auto* hostedEditor = dynamic_cast<PluginEditor*>(hosted.get());
    ASSERT_NE(hostedEditor, nullptr);
    EXPECT_EQ(hostedEditor->getApplicationContext().getAudioDeviceManager(), nullptr);
    EXPECT_EQ(hostedEditor->getWidth(), 960);
    EXPECT_EQ(hostedEditor->getHeight(), 594);
    EXPECT_EQ(&hostedEditor->getPluginContext().getBugReport(), &processor->getBugReport());
    // The hosted editor is destroyed before the standalone one is created.
    hosted.reset();

    // The application was declared before this editor, so it outlives the editor that holds a
    // pointer to its device manager.
    std::unique_ptr<juce::AudioProcessorEditor> standalone(processor->createEditor(application));
    auto* standaloneEditor = dynamic_cast<PluginEditor*>(standalone.get());
    ASSERT_NE(standaloneEditor, nullptr);
    EXPECT_EQ(standaloneEditor->getApplicationContext().getAudioDeviceManager(), &application.manager);
}
} // namespace

// The built bundles, loaded as a host loads them: through the framework's own VST3 and LV2
// hosting. The checks follow what plug-in validators ask at their strictest: buses, sample
// rates from 44.1 to 192 kHz, block sizes from 1 to 4096 (odd ones too), repeated
// prepare and release, state round trip, clean output, no allocation while processing.

#include "support/CountedAllocations.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <ostream>

// Allocations are counted on the thread that processes; the plug-in's own allocations
// resolve to this program's allocation functions as well.
using tandrel::test::allocationsCounted;
using tandrel::test::countingAllocations;

namespace
{
struct Format
{
    const char* name;
    const char* bundle;
};

void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.name;
}

class HostedPluginTest : public testing::TestWithParam<Format>
{
protected:
    HostedPluginTest() { formats.addDefaultFormats(); }

    juce::PluginDescription describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* format : formats.getFormats())
        {
            if (format->getName() != GetParam().name)
                continue;
            if (format->getName() == "LV2")
            {
                // LV2 plug-ins are found by URI among the bundles of a search path.
                const juce::File bundle(GetParam().bundle);
                format->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false);
                format->findAllTypesForFile(found, TANDREL_LV2_URI);
            }
            else
            {
                format->findAllTypesForFile(found, GetParam().bundle);
            }
        }
        if (found.size() != 1)
            ADD_FAILURE() << found.size() << " plug-ins found in " << GetParam().bundle;
        return found.isEmpty() ? juce::PluginDescription {} : *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load(double rate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = formats.createPluginInstance(describe(), rate, blockSize, error);
        if (instance == nullptr)
            ADD_FAILURE() << "not loaded: " << error;
        return instance;
    }

    static juce::MemoryBlock stateOf(juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock block;
        instance.getStateInformation(block);
        return block;
    }

    juce::AudioPluginFormatManager formats;
};

TEST_P(HostedPluginTest, DescribesItselfAsTheProduct)
{
    const auto description = describe();
    EXPECT_EQ(description.name, "Tandrel");
    EXPECT_EQ(description.manufacturerName, "Vantorel Audio");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 2);
    EXPECT_EQ(description.numOutputChannels, 2);
    if (juce::String(GetParam().name) == "LV2")
        EXPECT_EQ(description.fileOrIdentifier, TANDREL_LV2_URI);
    else
        EXPECT_EQ(description.version, "2.6.1"); // the LV2 host reads no version
}

TEST_P(HostedPluginTest, OffersOnlyStereoInToStereoOut)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    const auto layout = instance->getBusesLayout();
    ASSERT_EQ(layout.inputBuses.size(), 1);
    ASSERT_EQ(layout.outputBuses.size(), 1);
    EXPECT_EQ(layout.getMainInputChannelSet(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(layout.getMainOutputChannelSet(), juce::AudioChannelSet::stereo());

    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses.add(juce::AudioChannelSet::mono());
    monoIn.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_FALSE(instance->checkBusesLayoutSupported(monoIn));
    juce::AudioProcessor::BusesLayout monoOut;
    monoOut.inputBuses.add(juce::AudioChannelSet::stereo());
    monoOut.outputBuses.add(juce::AudioChannelSet::mono());
    EXPECT_FALSE(instance->checkBusesLayoutSupported(monoOut));
}

TEST_P(HostedPluginTest, PassesInputThroughCleanlyAtEveryRateAndBlockSize)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    juce::MidiBuffer midi;

    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const auto blockSize : { 1, 7, 64, 333, 512, 1024, 4096 })
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << blockSize << " samples");
            instance->setRateAndBufferSizeDetails(rate, blockSize);
            instance->prepareToPlay(rate, blockSize);

            juce::AudioBuffer<float> block(2, blockSize);
            long long n = 0;
            bool clean = true, passedThrough = true;
            countingAllocations = true;
            allocationsCounted = 0;
            for (int round = 0; round < 4; ++round)
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample(channel, i, 0.25f * (float) std::sin(0.01 * (double) (n + i) + channel));
                const juce::AudioBuffer<float> input(block);
                instance->processBlock(block, midi);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto value = block.getSample(channel, i);
                        clean = clean && std::isfinite(value) && std::fpclassify(value) != FP_SUBNORMAL;
                        passedThrough = passedThrough && value == input.getSample(channel, i);
                    }
                n += blockSize;
            }
            countingAllocations = false;
            instance->releaseResources();

            EXPECT_TRUE(clean);
            EXPECT_TRUE(passedThrough); // no sender plays
            // The framework's VST3 host and wrapper (7.0.5) each allocate once per block
            // themselves; through LV2 the whole path, host included, allocates nothing.
            if (juce::String(GetParam().name) == "LV2")
                EXPECT_EQ(allocationsCounted, 0);
        }
}

TEST_P(HostedPluginTest, ASavedStateLoadsIntoAnotherInstance)
{
    auto first = load();
    ASSERT_NE(first, nullptr);
    const auto saved = stateOf(*first);
    EXPECT_GT(saved.getSize(), 0u);
    first.reset();

    auto second = load(44100.0, 256);
    ASSERT_NE(second, nullptr);
    second->setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_EQ(stateOf(*second), saved);
}

TEST_P(HostedPluginTest, SeveralInstancesLiveSideBySide)
{
    auto a = load();
    auto b = load();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, 512);
    block.clear();
    a->prepareToPlay(48000.0, 512);
    b->prepareToPlay(48000.0, 512);
    a->processBlock(block, midi);
    b->processBlock(block, midi);
    EXPECT_EQ(block.getMagnitude(0, 512), 0.0f);
    a->releaseResources();
    b->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedPluginTest,
                         testing::Values(Format { "VST3", TANDREL_VST3_BUNDLE }, Format { "LV2", TANDREL_LV2_BUNDLE }),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace

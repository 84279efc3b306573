// What the processor adds to the receiver's mix on the audio thread: `processBlock` (load
// timer, denormal guard, the mix added onto the input, the output meter) against the same
// sessions pulled through a bare mixer, at 512 frames. Both loops start each block the same
// way, with the host's input written into it, so that the difference is the processor's.

#include "LoopSource.h"
#include "airplay/AirplayClientSession.h"
#include "plugin/PluginProcessor.h"
#include "support/SilentAdvertiser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using tandrel::test::SilentAdvertiser;

namespace
{
constexpr int blockFrames = 512;

/** N playing sessions over looped test audio, to be added to a mixer. */
struct Sessions
{
    explicit Sessions(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            auto& source = *sources.emplace_back(std::make_unique<LoopSource>());
            auto& session = *sessions.emplace_back(std::make_unique<AirplayClientSession>(
                DacpId { (std::uint64_t) i + 1 }, soloState, AirplayClientSession::Settings { controller, &source }));
            session.setAccessRestricted(false);
            session.rtspConnectionAnnounced(nullptr);
            session.setVolume(-6.0);
        }
    }

    void addTo(juce::MixerAudioSource& mixer)
    {
        for (auto& session : sessions)
            mixer.addInputSource(session.get(), false);
    }

    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::getSharedInstance();
    SharedSoloState soloState;
    std::vector<std::unique_ptr<LoopSource>> sources;
    std::vector<std::unique_ptr<AirplayClientSession>> sessions;
};

/** The host's input: written afresh before every block, since the processor adds onto it. */
void writeInput(juce::AudioBuffer<float>& block)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill(block.getWritePointer(ch), 0.125f, block.getNumSamples());
}

void reportPeriodFraction(benchmark::State& state, double rate)
{
    const auto period = blockFrames / rate;
    state.counters["period_fraction"] =
        benchmark::Counter((double) state.iterations() * period, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MixAlone(benchmark::State& state)
{
    const auto rate = (double) state.range(1);
    Sessions sessions((int) state.range(0));
    juce::MixerAudioSource mixer;
    sessions.addTo(mixer);
    mixer.prepareToPlay(blockFrames, rate);
    juce::AudioBuffer<float> block(2, blockFrames);
    for (auto _ : state)
    {
        writeInput(block);
        mixer.getNextAudioBlock(juce::AudioSourceChannelInfo(block));
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    mixer.removeAllInputs();
    reportPeriodFraction(state, rate);
}

void BM_ProcessBlock(benchmark::State& state)
{
    // The processor sets logging up; its files go to a folder of the benchmark's own.
    const auto logs = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tandrel-benchmark-state");
    setenv("XDG_STATE_HOME", logs.getFullPathName().toRawUTF8(), 1);

    const auto rate = (double) state.range(1);
    Sessions sessions((int) state.range(0));
    AirplayServer::Settings settings;
    settings.advertiser = std::make_unique<SilentAdvertiser>();
    PluginProcessor processor(std::move(settings));
    sessions.addTo(processor.getAirplayServer());
    processor.prepareToPlay(rate, blockFrames);

    juce::AudioBuffer<float> block(2, blockFrames);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        writeInput(block);
        processor.processBlock(block, midi);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    processor.getAirplayServer().removeAllInputs();
    processor.releaseResources();
    reportPeriodFraction(state, rate);
}

BENCHMARK(BM_MixAlone)
    ->ArgsProduct({ { 0, 4 }, { 44'100, 48'000 } })
    ->ArgNames({ "sessions", "rate" })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessBlock)
    ->ArgsProduct({ { 0, 4 }, { 44'100, 48'000 } })
    ->ArgNames({ "sessions", "rate" })
    ->Unit(benchmark::kMicrosecond);
} // namespace

// What spreading one audio block over a surround layout costs on the audio thread: the
// stereo input through every pan unit, the centre blend and the LFE feed.

#include "qsl-common-cpp/audio/SurroundPanner.h"

#include <benchmark/benchmark.h>

namespace
{
void runPanner(benchmark::State& state, const juce::AudioChannelSet& outputLayout)
{
    const auto blockSize = static_cast<int>(state.range(0));
    qsl::SurroundPanner panner;
    panner.prepare(static_cast<juce::uint32>(blockSize), { juce::AudioChannelSet::stereo(), outputLayout }, 48000.0);
    // Every unit off its centre, so that each takes its ramping or spreading path.
    panner.setPan(0.3f);
    panner.setSecondaryPan(-0.4f);
    panner.setTertiaryPan(0.5f);
    panner.setCentreAmount(0.5f);
    panner.setLfeGain(0.5f);

    juce::AudioBuffer<float> input(2, blockSize);
    juce::AudioBuffer<float> output(outputLayout.size(), blockSize);
    juce::Random random(1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);

    const juce::dsp::AudioBlock<const float> inputBlock(input);
    juce::dsp::AudioBlock<float> outputBlock(output);
    for (auto _ : state)
    {
        panner.process(inputBlock, outputBlock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}

void BM_SurroundPanner_7_1_4(benchmark::State& state)
{
    runPanner(state, juce::AudioChannelSet::create7point1point4());
}
BENCHMARK(BM_SurroundPanner_7_1_4)->Arg(64)->Arg(512)->Arg(4096);

void BM_SurroundPanner_5_1(benchmark::State& state)
{
    runPanner(state, juce::AudioChannelSet::create5point1());
}
BENCHMARK(BM_SurroundPanner_5_1)->Arg(512);
} // namespace

// What metering one audio block costs on the audio thread: ballistics and peak/RMS of a
// stereo block, as every client session and the processor's output do once per block.

#include "audio/MeterSource.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
void BM_MeterSourceProcess(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI framework; // the meter's timer needs the framework
    const auto blockSize = (int) state.range(0);

    MeterSource meter;
    meter.prepare(blockSize, 2, 44100.0);

    juce::AudioBuffer<float> block(2, blockSize);
    juce::Random random(1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            block.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);

    for (auto _ : state)
    {
        meter.process(block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_MeterSourceProcess)->Arg(64)->Arg(512)->Arg(4096);
} // namespace

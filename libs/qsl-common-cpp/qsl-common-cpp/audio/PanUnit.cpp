/*
 * Applies a stored pan through the framework panner and picks the path from the channel counts of
 * the two blocks. The pan reaches the panner only inside process, so setPan is cheap and the
 * panner ramps from wherever it was. The one-to-three case turns the signed pan into a two-channel
 * pan over one side and the middle output, then clears the other side.
 */
#include "qsl-common-cpp/audio/PanUnit.h"

#include "qsl-common-cpp/audio/ChannelSelection.h"

#include <cmath>
#include <limits>

namespace qsl
{
namespace
{
/** The framework panner, in place when the blocks are the same channels (its separate
    input and output form wants them distinct). */
void runPanner(juce::dsp::Panner<float>& panner, const juce::dsp::AudioBlock<const float>& input,
               juce::dsp::AudioBlock<float>& output) noexcept
{
    if (input == output)
        panner.process(juce::dsp::ProcessContextReplacing<float>(output));
    else
        panner.process(juce::dsp::ProcessContextNonReplacing<float>(input, output));
}
} // namespace

void PanUnit::setRule(int rule) noexcept
{
    panner.setRule(static_cast<juce::dsp::PannerRule>(rule));
}

void PanUnit::prepare(juce::uint32 maximumBlockSize, double sampleRate)
{
    panner.prepare({ sampleRate, maximumBlockSize, 2 });
}

void PanUnit::reset() noexcept
{
    // The target is set to the centre before the panner's reset, so the panner snaps there instead
    // of ramping.
    pan = 0.0f;
    panner.setPan(0.0f);
    panner.reset();
}

void PanUnit::process(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto inputs = input.getNumChannels();
    const auto outputs = output.getNumChannels();

    if (inputs == 1 && outputs == 3)
    {
        processMonoToThree(input, output);
        return;
    }

    // Handed over on every block, so the latest setPan always takes effect at the next process.
    panner.setPan(pan);
    if (inputs == 1 && outputs == 1)
        output.copyFrom(input);
    else if ((inputs == 1 || inputs == 2) && outputs == 2)
        runPanner(panner, input, output);
}

void PanUnit::processMonoToThree(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept
{
    // Any magnitude below the smallest normal float counts as the exact centre, which puts the
    // whole input in o2.
    if (std::abs(pan) < std::numeric_limits<float>::min())
    {
        // The input may be o0 or o1: it is copied before they are cleared.
        output.getSingleChannelBlock(2).copyFrom(input);
        output.getSingleChannelBlock(0).clear();
        output.getSingleChannelBlock(1).clear();
        return;
    }

    const bool towardFirst = pan < 0.0f;
    // Worked: pan -0.5 gives 0, an even split over o0 and o2; pan -1 gives -1, o0 alone; pan +0.25
    // gives 0.5 over (o1, o2), leaning toward o2; pan +1 gives -1, o1 alone.
    panner.setPan(towardFirst ? 2.0f * pan + 1.0f : 1.0f - 2.0f * pan);
    ChannelSelection<2> pair(output, { towardFirst ? 0u : 1u, 2u });
    auto pairBlock = pair.block();
    runPanner(panner, input, pairBlock);
    // Cleared after the pan, since the input may be that very channel and must be read first.
    output.getSingleChannelBlock(towardFirst ? 1 : 0).clear();
}
} // namespace qsl

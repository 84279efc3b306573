/*
 * Forwards each call to a single pan unit, which picks copy, spread or balance from the channel
 * counts. The surround-only controls have no effect here.
 */
#include "qsl-common-cpp/audio/MonoStereoPanner.h"

namespace qsl
{
void MonoStereoPanner::prepare(juce::uint32 maximumBlockSize, double sampleRate)
{
    unit.prepare(maximumBlockSize, sampleRate);
}

void MonoStereoPanner::process(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept
{
    unit.process(input, output);
}

void MonoStereoPanner::setPan(float pan) noexcept
{
    unit.setPan(pan);
}

void MonoStereoPanner::setRule(int rule) noexcept
{
    unit.setRule(rule);
}

void MonoStereoPanner::reset() noexcept
{
    unit.reset();
}
} // namespace qsl

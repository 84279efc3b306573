/*
 * Passes audio through unchanged: process hands both blocks to copyCommonChannels, which copies
 * channel by channel over the overlap of the two blocks' channel counts and sample lengths.
 */
#include "qsl-common-cpp/audio/SurroundPassthrough.h"

#include <algorithm>

namespace qsl
{
void SurroundPassthrough::process(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept
{
    copyCommonChannels(input, output);
}

void SurroundPassthrough::copyCommonChannels(const juce::dsp::AudioBlock<const float>& input,
                                             juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto channels = std::min(input.getNumChannels(), output.getNumChannels());
    // With 512 input and 480 output samples, 480 samples are copied per channel.
    const auto samples = std::min(input.getNumSamples(), output.getNumSamples());
    for (std::size_t c = 0; c < channels; ++c)
        juce::FloatVectorOperations::copy(output.getChannelPointer(c), input.getChannelPointer(c), static_cast<int>(samples));
}
} // namespace qsl

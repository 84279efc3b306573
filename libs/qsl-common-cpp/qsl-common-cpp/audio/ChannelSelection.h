#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstddef>

namespace qsl
{
/** Chosen channels of a block, in a chosen order, as a block of their own: the panners
    write their pairs and triples straight into the output's channels. Holds the channel
    pointers, so the block it gives lives no longer than the selection. */
template <std::size_t N>
class ChannelSelection
{
public:
    ChannelSelection(juce::dsp::AudioBlock<float>& block, const std::array<std::size_t, N>& channels) noexcept
        : numSamples(block.getNumSamples())
    {
        for (std::size_t i = 0; i < N; ++i)
            pointers[i] = block.getChannelPointer(channels[i]);
    }

    juce::dsp::AudioBlock<float> block() noexcept { return { pointers.data(), N, numSamples }; }

private:
    std::array<float*, N> pointers {};
    std::size_t numSamples;
};
} // namespace qsl

/*
 * Moves part of the front pair into the centre with two framework panners, one per side. Each
 * panner turns its side's mono channel into a pair: the first channel goes back to that side and
 * the second feeds the centre. The pair lands in a two-channel work buffer that only prepare
 * sizes, so process does nothing until prepare has run.
 */
#include "qsl-common-cpp/audio/CentreBlend.h"

#include <algorithm>

namespace qsl
{
CentreBlend::CentreBlend()
{
    // Pans -1 and +1 keep each side in its own channel, which is the amount 0.
    leftPanner.setPan(-1.0f);
    rightPanner.setPan(1.0f);
}

void CentreBlend::setAmount(float amount) noexcept
{
    // Amount 0.5 sets both pans to 0 and splits each side between itself and the centre under the
    // panner's rule; amount 1 gives +1 and -1, sending both sides entirely to the centre.
    leftPanner.setPan(2.0f * amount - 1.0f);
    rightPanner.setPan(1.0f - 2.0f * amount);
}

void CentreBlend::prepare(juce::uint32 maximumBlockSize, double sampleRate)
{
    const juce::dsp::ProcessSpec spec { sampleRate, maximumBlockSize, 2 };
    leftPanner.prepare(spec);
    rightPanner.prepare(spec);
    if (work.getNumChannels() != 2 || work.getNumSamples() != static_cast<int>(maximumBlockSize))
        work.setSize(2, static_cast<int>(maximumBlockSize));
    work.clear();
}

void CentreBlend::reset() noexcept
{
    leftPanner.reset();
    rightPanner.reset();
    work.clear();
}

void CentreBlend::process(juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto capacity = static_cast<std::size_t>(work.getNumSamples());
    if (capacity == 0 || output.getNumChannels() < 3)
        return;

    juce::dsp::AudioBlock<float> workBlock(work);
    const auto total = output.getNumSamples();
    // Blocks are blended in work-buffer-sized pieces, e.g. capacity 512 and 1300 samples give
    // pieces of 512, 512 and 276.
    for (std::size_t start = 0; start < total; start += capacity)
    {
        const auto length = std::min(capacity, total - start);
        auto piece = output.getSubBlock(start, length);
        auto left = piece.getSingleChannelBlock(0);
        auto right = piece.getSingleChannelBlock(1);
        auto centre = piece.getSingleChannelBlock(2);
        auto w = workBlock.getSubBlock(0, length);

        leftPanner.process(juce::dsp::ProcessContextNonReplacing<float>(left, w));
        left.copyFrom(w.getSingleChannelBlock(0));
        // The left share overwrites the centre's earlier content, and the right share is added to
        // it below; the work buffer is reused, so the left side must be copied out before the
        // right side is processed.
        centre.copyFrom(w.getSingleChannelBlock(1));

        rightPanner.process(juce::dsp::ProcessContextNonReplacing<float>(right, w));
        right.copyFrom(w.getSingleChannelBlock(1));
        centre.add(w.getSingleChannelBlock(0));
    }
}
} // namespace qsl

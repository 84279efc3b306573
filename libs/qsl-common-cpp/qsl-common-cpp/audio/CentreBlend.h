#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace qsl
{
/** Moves part of the front pair into the centre: with the amount 0 left and right keep
    their signals and the centre is silent, with 1 both move entirely into the centre.
    Works on the channels (left, right, centre) = 0, 1, 2 of a block. */
class CentreBlend
{
public:
    CentreBlend();

    void setAmount(float amount) noexcept;
    /** Sizes the work buffer (only when the size changes). */
    void prepare(juce::uint32 maximumBlockSize, double sampleRate);
    void reset() noexcept;
    /** Blocks longer than the prepared size are blended in pieces of that size. */
    void process(juce::dsp::AudioBlock<float>& output) noexcept;

private:
    juce::dsp::Panner<float> leftPanner;
    juce::dsp::Panner<float> rightPanner;
    juce::AudioBuffer<float> work;
};
} // namespace qsl

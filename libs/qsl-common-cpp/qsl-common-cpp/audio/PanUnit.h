#pragma once

#include <juce_dsp/juce_dsp.h>

namespace qsl
{
/** A pan value and the framework panner that applies it. The value reaches the panner at
    the next process, where the panner ramps to it (50 ms).

    process writes, for (input channels, output channels):
    - (2, 2): the panner's balance; (1, 1): a copy; (1, 2): the panner's mono spread;
    - (1, 3), outputs (o0, o1, o2): pan 0 puts the input in o2 alone; a pan below 0 spreads
      it over o0 and o2 (-1: o0 alone), above 0 over o1 and o2 (+1: o1 alone);
    - anything else: nothing.
    The input may be one of the output's channels. */
class PanUnit
{
public:
    void setPan(float newPan) noexcept { pan = newPan; }
    void setRule(int rule) noexcept;
    void prepare(juce::uint32 maximumBlockSize, double sampleRate);
    /** Back to the centre at once, with no ramp from the previous position. */
    void reset() noexcept;
    void process(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept;

private:
    void processMonoToThree(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept;

    float pan = 0.0f;
    juce::dsp::Panner<float> panner;
};
} // namespace qsl

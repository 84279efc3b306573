#pragma once

#include "qsl-common-cpp/audio/PanUnit.h"
#include "qsl-common-cpp/audio/SurroundPanner.h"

namespace qsl
{
/** Mono or stereo output: a copy (mono to mono), the panner's spread (mono to stereo) or
    its balance (stereo to stereo), under the left/right pan. */
class MonoStereoPanner : public SurroundPanner::PannerImpl
{
public:
    void prepare(juce::uint32 maximumBlockSize, double sampleRate) override;
    void process(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept override;
    void setPan(float pan) noexcept override;
    void setSecondaryPan(float) noexcept override {}
    void setTertiaryPan(float) noexcept override {}
    void setCentreAmount(float) noexcept override {}
    void setLfeGain(float) noexcept override {}
    void setRule(int rule) noexcept override;
    void reset() noexcept override;

private:
    PanUnit unit;
};
} // namespace qsl

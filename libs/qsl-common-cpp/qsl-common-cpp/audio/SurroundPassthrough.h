#pragma once

#include "qsl-common-cpp/audio/SurroundPanner.h"

namespace qsl
{
/** Output layout equal to the input's: the channels are copied; no control does anything. */
class SurroundPassthrough : public SurroundPanner::PannerImpl
{
public:
    void prepare(juce::uint32, double) override {}
    void process(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept override;
    void setPan(float) noexcept override {}
    void setSecondaryPan(float) noexcept override {}
    void setTertiaryPan(float) noexcept override {}
    void setCentreAmount(float) noexcept override {}
    void setLfeGain(float) noexcept override {}
    void setRule(int) noexcept override {}
    void reset() noexcept override {}

    /** The first channels, as many as both blocks have, over the shorter length. Further
        output channels are left as they are. */
    static void copyCommonChannels(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept;
};
} // namespace qsl

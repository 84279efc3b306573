#pragma once

#include "qsl-common-cpp/audio/CentreBlend.h"
#include "qsl-common-cpp/audio/PanUnit.h"
#include "qsl-common-cpp/audio/SurroundPanner.h"

#include <array>
#include <cstddef>
#include <span>

namespace qsl
{
/** What the mono/stereo-to-surround panners share: the main unit puts the input on the
    front pair (channels 0 and 1), the layout's own units spread it further (channels 2
    and 3 may serve as scratch), the centre blend fills channel 2 and the LFE feed channel
    3. An input of more than two channels, or an output with fewer channels than the
    layout, gives silence. */
class SurroundLayoutPanner : public SurroundPanner::PannerImpl
{
public:
    void prepare(juce::uint32 maximumBlockSize, double sampleRate) override;
    void process(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept override;
    void setPan(float pan) noexcept override { main.setPan(pan); }
    void setSecondaryPan(float pan) noexcept override { setPanOf(Control::secondary, pan); }
    void setTertiaryPan(float pan) noexcept override { setPanOf(Control::tertiary, pan); }
    void setCentreAmount(float amount) noexcept override { centreBlend.setAmount(amount); }
    void setLfeGain(float gain) noexcept override { lfeGain.setGainLinear(gain); }
    void setRule(int rule) noexcept override;
    void reset() noexcept override;

protected:
    /** The control that moves a layout unit's pan. */
    enum class Control
    {
        secondary,
        tertiary
    };

    explicit SurroundLayoutPanner(std::size_t layoutChannels);

    /** The layout's units besides the main one. */
    virtual std::span<PanUnit> layoutUnits() noexcept = 0;
    /** For each of layoutUnits, the control that pans it. */
    virtual std::span<const Control> layoutUnitControls() const noexcept = 0;

    /** The layout's steps between the main unit and the centre blend, on the output. */
    virtual void spread(juce::dsp::AudioBlock<float>& output) noexcept = 0;

    /** Unit takes the output's channel `from` alone and writes the output's channels `to`. */
    template <std::size_t N>
    static void panChannel(PanUnit& unit, juce::dsp::AudioBlock<float>& output, std::size_t from,
                           const std::array<std::size_t, N>& to) noexcept;

    static void copyChannel(juce::dsp::AudioBlock<float>& output, std::size_t from, std::size_t to) noexcept;

private:
    void setPanOf(Control control, float pan) noexcept;

    const std::size_t layoutChannels;
    PanUnit main;
    CentreBlend centreBlend;
    juce::dsp::Gain<float> lfeGain;
};
} // namespace qsl

#pragma once

#include "qsl-common-cpp/audio/SurroundLayoutPanner.h"

#include <array>

namespace qsl
{
/** Mono or stereo to 5.1 (left, right, centre, LFE, left surround, right surround). The
    secondary pan moves the front pair toward the surround pair. */
class MonoStereoTo_5_1_Panner : public SurroundLayoutPanner
{
public:
    MonoStereoTo_5_1_Panner();

protected:
    std::span<PanUnit> layoutUnits() noexcept override { return units; }
    std::span<const Control> layoutUnitControls() const noexcept override { return controls; }
    void spread(juce::dsp::AudioBlock<float>& output) noexcept override;

private:
    enum Unit
    {
        leftSurround,
        rightSurround,
        unitCount
    };
    static constexpr std::array<Control, unitCount> controls { Control::secondary, Control::secondary };
    std::array<PanUnit, unitCount> units;
};
} // namespace qsl

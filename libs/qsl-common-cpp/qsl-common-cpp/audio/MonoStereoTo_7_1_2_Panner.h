#pragma once

#include "qsl-common-cpp/audio/SurroundLayoutPanner.h"

#include <array>

namespace qsl
{
/** Mono or stereo to 7.1.2 (left, right, centre, LFE, left side, right side, left rear,
    right rear, top side left, top side right). The secondary pan moves the front pair
    toward the side and rear channels, the tertiary pan toward the height pair. */
class MonoStereoTo_7_1_2_Panner : public SurroundLayoutPanner
{
public:
    MonoStereoTo_7_1_2_Panner();

protected:
    std::span<PanUnit> layoutUnits() noexcept override { return units; }
    std::span<const Control> layoutUnitControls() const noexcept override { return controls; }
    void spread(juce::dsp::AudioBlock<float>& output) noexcept override;

private:
    enum Unit
    {
        leftHeight,
        rightHeight,
        leftSideRear,
        rightSideRear,
        unitCount
    };
    static constexpr std::array<Control, unitCount> controls { Control::tertiary, Control::tertiary, Control::secondary, Control::secondary };
    std::array<PanUnit, unitCount> units;
};
} // namespace qsl

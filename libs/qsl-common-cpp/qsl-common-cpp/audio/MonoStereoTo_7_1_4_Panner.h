#pragma once

#include "qsl-common-cpp/audio/SurroundLayoutPanner.h"

#include <array>

namespace qsl
{
/** Mono or stereo to 7.1.4 (left, right, centre, LFE, left side, right side, top front
    left, top front right, top rear left, top rear right, left rear, right rear). The
    secondary pan moves the front pair toward the side and rear channels and the height
    feeds from the top front toward the top rear; the tertiary pan moves the front pair
    toward the height channels. */
class MonoStereoTo_7_1_4_Panner : public SurroundLayoutPanner
{
public:
    MonoStereoTo_7_1_4_Panner();

protected:
    std::span<PanUnit> layoutUnits() noexcept override { return units; }
    std::span<const Control> layoutUnitControls() const noexcept override { return controls; }
    void spread(juce::dsp::AudioBlock<float>& output) noexcept override;

private:
    enum Unit
    {
        leftHeight,
        rightHeight,
        leftTopFrontRear,
        rightTopFrontRear,
        leftSideRear,
        rightSideRear,
        unitCount
    };
    static constexpr std::array<Control, unitCount> controls {
        Control::tertiary, Control::tertiary, Control::secondary, Control::secondary, Control::secondary, Control::secondary,
    };
    std::array<PanUnit, unitCount> units;
};
} // namespace qsl

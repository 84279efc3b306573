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

    void setSecondaryPan(float pan) noexcept override;
    void setTertiaryPan(float pan) noexcept override;

protected:
    std::span<PanUnit> layoutUnits() noexcept override { return units; }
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
    std::array<PanUnit, unitCount> units;
};
} // namespace qsl

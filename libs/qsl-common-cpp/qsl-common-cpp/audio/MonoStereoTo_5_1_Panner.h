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

    void setSecondaryPan(float pan) noexcept override;
    void setTertiaryPan(float) noexcept override {}

protected:
    std::span<PanUnit> layoutUnits() noexcept override { return units; }
    void spread(juce::dsp::AudioBlock<float>& output) noexcept override;

private:
    enum Unit
    {
        leftSurround,
        rightSurround,
        unitCount
    };
    std::array<PanUnit, unitCount> units;
};
} // namespace qsl

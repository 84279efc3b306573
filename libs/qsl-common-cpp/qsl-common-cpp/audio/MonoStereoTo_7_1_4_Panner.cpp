#include "qsl-common-cpp/audio/MonoStereoTo_7_1_4_Panner.h"

namespace qsl
{
MonoStereoTo_7_1_4_Panner::MonoStereoTo_7_1_4_Panner() : SurroundLayoutPanner(12) {}

void MonoStereoTo_7_1_4_Panner::spread(juce::dsp::AudioBlock<float>& output) noexcept
{
    // Channels 2 and 3 carry the height feeds until the centre blend and the LFE fill them.
    panChannel<2>(units[rightHeight], output, 1, { 1, 3 });
    panChannel<2>(units[leftHeight], output, 0, { 0, 2 });
    panChannel<3>(units[leftSideRear], output, 0, { 10, 0, 4 });
    panChannel<3>(units[rightSideRear], output, 1, { 11, 1, 5 });
    panChannel<2>(units[leftTopFrontRear], output, 2, { 8, 6 });
    panChannel<2>(units[rightTopFrontRear], output, 3, { 9, 7 });
}
} // namespace qsl

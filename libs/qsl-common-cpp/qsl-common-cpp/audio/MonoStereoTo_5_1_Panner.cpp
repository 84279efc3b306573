/*
 * 5.1 spread over 6 channels: secondary-panned units split each front channel between its surround
 * channel and itself.
 */
#include "qsl-common-cpp/audio/MonoStereoTo_5_1_Panner.h"

namespace qsl
{
MonoStereoTo_5_1_Panner::MonoStereoTo_5_1_Panner() : SurroundLayoutPanner(6) {}

void MonoStereoTo_5_1_Panner::spread(juce::dsp::AudioBlock<float>& output) noexcept
{
    panChannel<2>(units[leftSurround], output, 0, { 4, 0 });
    panChannel<2>(units[rightSurround], output, 1, { 5, 1 });
}
} // namespace qsl

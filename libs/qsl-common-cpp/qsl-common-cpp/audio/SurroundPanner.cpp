/*
 * Chooses and owns one panning implementation for a pair of layouts, and routes process and every
 * control to it. The checks run in a fixed order, so a mono or stereo output always takes the
 * mono/stereo panner even when it equals the input. Only other equal layouts pass through
 * unchanged. prepare builds a fresh implementation each time, so earlier control values are lost,
 * while the enabled flag lives here and is kept.
 */
#include "qsl-common-cpp/audio/SurroundPanner.h"

#include "qsl-common-cpp/audio/MonoStereoPanner.h"
#include "qsl-common-cpp/audio/MonoStereoTo_5_1_Panner.h"
#include "qsl-common-cpp/audio/MonoStereoTo_7_1_2_Panner.h"
#include "qsl-common-cpp/audio/MonoStereoTo_7_1_4_Panner.h"
#include "qsl-common-cpp/audio/SurroundPassthrough.h"

#include <algorithm>

namespace qsl
{
SurroundPanner::SurroundPanner() = default;
SurroundPanner::~SurroundPanner() = default;

std::unique_ptr<SurroundPanner::PannerImpl> SurroundPanner::createPannerImpl(const juce::AudioChannelSet& input,
                                                                             const juce::AudioChannelSet& output)
{
    // Fewer output than input channels, e.g. stereo into mono, has no implementation.
    if (output.size() < input.size())
        return nullptr;
    if (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo())
        return std::make_unique<MonoStereoPanner>();
    if (output == input)
        return std::make_unique<SurroundPassthrough>();
    if (output == juce::AudioChannelSet::create5point1())
        return std::make_unique<MonoStereoTo_5_1_Panner>();
    if (output == juce::AudioChannelSet::create7point1point2())
        return std::make_unique<MonoStereoTo_7_1_2_Panner>();
    if (output == juce::AudioChannelSet::create7point1point4())
        return std::make_unique<MonoStereoTo_7_1_4_Panner>();
    return nullptr;
}

bool SurroundPanner::prepare(juce::uint32 maximumBlockSize, const Layouts& layouts, double sampleRate)
{
    auto next = createPannerImpl(layouts.first, layouts.second);
    // The old implementation is replaced even by null, so a failed prepare leaves none and process
    // writes silence while enabled.
    impl = std::move(next);
    if (impl != nullptr)
        impl->prepare(maximumBlockSize, sampleRate);
    return impl != nullptr;
}

void SurroundPanner::process(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept
{
    // Only the shorter length is processed, e.g. input 512 and output 600 process 512 samples, and
    // the last 88 are cleared below.
    const auto samples = std::min(input.getNumSamples(), output.getNumSamples());
    auto head = output.getSubBlock(0, samples);

    if (! enabled)
    {
        // Copy before clearing: in place, the input is the output's first channels.
        SurroundPassthrough::copyCommonChannels(input, head);
        // Output channels beyond the input's count are silenced.
        for (auto c = input.getNumChannels(); c < output.getNumChannels(); ++c)
            head.getSingleChannelBlock(c).clear();
    }
    else if (impl != nullptr)
    {
        // Both blocks are trimmed to the same length, as the implementations expect.
        impl->process(input.getSubBlock(0, samples), head);
    }
    else
    {
        head.clear();
    }

    if (samples < output.getNumSamples())
        output.getSubBlock(samples).clear();
}

void SurroundPanner::setEnabled(bool shouldBeEnabled) noexcept
{
    enabled = shouldBeEnabled;
}

void SurroundPanner::setPan(float pan) noexcept
{
    // Without an implementation the value is dropped, so controls need to be set again after each
    // prepare.
    if (impl != nullptr)
        impl->setPan(pan);
}

void SurroundPanner::setSecondaryPan(float pan) noexcept
{
    if (impl != nullptr)
        impl->setSecondaryPan(pan);
}

void SurroundPanner::setTertiaryPan(float pan) noexcept
{
    if (impl != nullptr)
        impl->setTertiaryPan(pan);
}

void SurroundPanner::setCentreAmount(float amount) noexcept
{
    if (impl != nullptr)
        impl->setCentreAmount(amount);
}

void SurroundPanner::setLfeGain(float gain) noexcept
{
    if (impl != nullptr)
        impl->setLfeGain(gain);
}

void SurroundPanner::setRule(int rule) noexcept
{
    if (impl != nullptr)
        impl->setRule(rule);
}

void SurroundPanner::reset() noexcept
{
    // Returns the implementation to its initial state; does nothing before a successful prepare.
    if (impl != nullptr)
        impl->reset();
}
} // namespace qsl

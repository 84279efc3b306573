/*
 * Runs the chain shared by the surround panners on one output block. The main unit writes the
 * input to channels 0 and 1. The layout's spread step then works from those channels, and the
 * centre blend rewrites channels 0 to 2. Channel 3 finally gets the summed input through the LFE
 * gain. Subclasses supply their units, the control that pans each, and the spread step; process
 * relies on prepare having sized the blend.
 */
#include "qsl-common-cpp/audio/SurroundLayoutPanner.h"

#include "qsl-common-cpp/audio/ChannelSelection.h"

namespace qsl
{
SurroundLayoutPanner::SurroundLayoutPanner(std::size_t channels) : layoutChannels(channels)
{
    // The LFE feed starts silent, and with no ramp every gain change takes effect at once.
    lfeGain.setGainLinear(0.0f);
    lfeGain.setRampDurationSeconds(0.0);
}

void SurroundLayoutPanner::prepare(juce::uint32 maximumBlockSize, double sampleRate)
{
    main.prepare(maximumBlockSize, sampleRate);
    for (auto& unit : layoutUnits())
        unit.prepare(maximumBlockSize, sampleRate);
    centreBlend.prepare(maximumBlockSize, sampleRate);
    lfeGain.prepare({ sampleRate, maximumBlockSize, 1 });
}

void SurroundLayoutPanner::setRule(int rule) noexcept
{
    main.setRule(rule);
    for (auto& unit : layoutUnits())
        unit.setRule(rule);
}

void SurroundLayoutPanner::setPanOf(Control control, float pan) noexcept
{
    const auto units = layoutUnits();
    const auto controls = layoutUnitControls();
    // Bounded by both spans, so a unit without a matching control entry is never panned.
    for (std::size_t i = 0; i < units.size() && i < controls.size(); ++i)
        if (controls[i] == control)
            units[i].setPan(pan);
}

void SurroundLayoutPanner::reset() noexcept
{
    main.reset();
    for (auto& unit : layoutUnits())
        unit.reset();
    centreBlend.reset();
    lfeGain.reset();
}

void SurroundLayoutPanner::process(const juce::dsp::AudioBlock<const float>& input,
                                   juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto inputs = input.getNumChannels();
    // An empty or over-two-channel input, or too few output channels, is cleared before any unit
    // writes.
    if (inputs == 0 || inputs > 2 || output.getNumChannels() < layoutChannels)
    {
        // No unit writes anything for such blocks: silence rather than whatever the output
        // held before.
        output.clear();
        return;
    }

    ChannelSelection<2> front(output, { 0, 1 });
    auto frontBlock = front.block();
    // Only the front pair is handed to the main unit; the layout's other channels are left to
    // spread.
    main.process(input, frontBlock);

    spread(output);
    centreBlend.process(output);

    // The input as it reads now: processing in place, the blend has already changed it.
    auto lfe = output.getSingleChannelBlock(3);
    // A stereo input is summed as left plus right, with no halving, before the LFE gain.
    lfe.copyFrom(input.getSingleChannelBlock(0));
    if (inputs == 2)
        lfe.add(input.getSingleChannelBlock(1));
    lfeGain.process(juce::dsp::ProcessContextReplacing<float>(lfe));
}

template <std::size_t N>
void SurroundLayoutPanner::panChannel(PanUnit& unit, juce::dsp::AudioBlock<float>& output, std::size_t from,
                                      const std::array<std::size_t, N>& to) noexcept
{
    // The source channel may also be one of the targets; PanUnit handles that in place.
    const juce::dsp::AudioBlock<const float> source = output.getSingleChannelBlock(from);
    ChannelSelection<N> targets(output, to);
    auto targetBlock = targets.block();
    unit.process(source, targetBlock);
}

// Explicit instantiations for the pair and triple the layouts use, since the template is defined
// only here.
template void SurroundLayoutPanner::panChannel<2>(PanUnit&, juce::dsp::AudioBlock<float>&, std::size_t,
                                                  const std::array<std::size_t, 2>&) noexcept;
template void SurroundLayoutPanner::panChannel<3>(PanUnit&, juce::dsp::AudioBlock<float>&, std::size_t,
                                                  const std::array<std::size_t, 3>&) noexcept;

void SurroundLayoutPanner::copyChannel(juce::dsp::AudioBlock<float>& output, std::size_t from, std::size_t to) noexcept
{
    output.getSingleChannelBlock(to).copyFrom(output.getSingleChannelBlock(from));
}
} // namespace qsl

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <utility>

namespace qsl
{
/** Spreads a mono or stereo signal over an output layout: mono or stereo, the input's own
    layout (passed through), 5.1, 7.1.2 or 7.1.4. One implementation is picked per pair of
    layouts in prepare; the controls are forwarded to it.

    No locks: prepare on any thread that is not running process; process and the controls
    on the audio thread (or serialised with it). process never allocates. */
class SurroundPanner
{
public:
    class PannerImpl
    {
    public:
        virtual ~PannerImpl() = default;
        virtual void prepare(juce::uint32 maximumBlockSize, double sampleRate) = 0;
        /** The blocks may share channels (processing in place); their lengths are equal. */
        virtual void process(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept = 0;
        /** Left/right, -1 to 1. */
        virtual void setPan(float pan) noexcept = 0;
        /** Front toward the surround, side and rear channels, -1 to 1. */
        virtual void setSecondaryPan(float pan) noexcept = 0;
        /** Toward the height channels, -1 to 1. */
        virtual void setTertiaryPan(float pan) noexcept = 0;
        /** How much of the front pair moves to the centre, 0 to 1. */
        virtual void setCentreAmount(float amount) noexcept = 0;
        /** The LFE feed's linear gain. */
        virtual void setLfeGain(float gain) noexcept = 0;
        /** A juce::dsp::PannerRule as int. */
        virtual void setRule(int rule) noexcept = 0;
        virtual void reset() noexcept = 0;
    };

    using Layouts = std::pair<juce::AudioChannelSet, juce::AudioChannelSet>;

    SurroundPanner();
    ~SurroundPanner();

    /** Replaces the implementation with one for the layouts (input, output), which starts
        from its initial controls, and prepares it. False when no implementation fits. */
    bool prepare(juce::uint32 maximumBlockSize, const Layouts& layouts, double sampleRate);

    /** Enabled: the implementation's output, or silence without one. Disabled: the input's
        channels copied to the output's, further output channels silent. Works in place.
        Only the samples both blocks have are processed; any longer output tail is cleared. */
    void process(const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept;

    /** Enabled from construction on; survives prepare. */
    void setEnabled(bool shouldBeEnabled) noexcept;

    void setPan(float pan) noexcept;
    void setSecondaryPan(float pan) noexcept;
    void setTertiaryPan(float pan) noexcept;
    void setCentreAmount(float amount) noexcept;
    void setLfeGain(float gain) noexcept;
    void setRule(int rule) noexcept;
    void reset() noexcept;

    /** The implementation for the layouts, or null when none fits. */
    static std::unique_ptr<PannerImpl> createPannerImpl(const juce::AudioChannelSet& input,
                                                        const juce::AudioChannelSet& output);

private:
    std::unique_ptr<PannerImpl> impl;
    bool enabled = true;
};
} // namespace qsl

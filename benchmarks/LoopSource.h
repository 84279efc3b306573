/*
 * Fills the first two channels of each requested block from one fixed stereo buffer, wrapping its
 * read position, so benchmarks get endless audio without computing it.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

/** A stream for benchmarks that costs next to nothing: a prepared second of stereo sine,
    played round and round. */
class LoopSource : public juce::AudioSource
{
public:
    LoopSource() : signal(2, 44'100)
    {
        /* Channel 1 advances its phase twice as fast as channel 0, so the two sides differ. */
        for (int i = 0; i < signal.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                signal.setSample(ch, i, 0.5f * std::sin(0.01f * (float) i * (float) (ch + 1)));
    }
    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        int done = 0;
        while (done < info.numSamples)
        {
            /* A chunk stops at the buffer's end: asked for 512 at position 44,000, it copies 100,
               wraps to 0, then copies 412. */
            const auto n = std::min(info.numSamples - done, signal.getNumSamples() - position);
            for (int ch = 0; ch < 2; ++ch)
                info.buffer->copyFrom(ch, info.startSample + done, signal, ch, position, n);
            done += n;
            position = (position + n) % signal.getNumSamples();
        }
    }

private:
    juce::AudioBuffer<float> signal;
    int position = 0;
};

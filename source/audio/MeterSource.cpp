#include "audio/MeterSource.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int ticksPerSecond = 30;
constexpr float releaseTimeMs = 1000.0f;
} // namespace

MeterSource::MeterSource()
{
    ballisticsFilter.setReleaseTime(releaseTimeMs);
    ballisticsFilter.setAttackTime(0.0f);
    ballisticsFilter.setLevelCalculationType(juce::dsp::BallisticsFilterLevelCalculationType::peak);
    startTimer(1000 / ticksPerSecond);
}

MeterSource::~MeterSource()
{
    stopTimer();
    // Observers that outlive this source must not reach it when they go.
    subscribers.call([](IMeterSourceSubscriber& subscriber) { subscriber.subscription.reset(); });
}

void MeterSource::prepare(int blockSize, int newNumChannels, double sampleRate)
{
    // A format without channels or rate leaves the meter unprepared (nothing measured).
    if (newNumChannels < 0 || sampleRate <= 0.0)
        newNumChannels = 0;

    if (newNumChannels > 0)
        ballisticsFilter.prepare({ sampleRate, (juce::uint32) std::max(blockSize, 0), (juce::uint32) newNumChannels });

    // Value-initialised: every channel starts at {0, 0}.
    auto fresh = std::make_unique<std::atomic<MeterLevel>[]>((size_t) newNumChannels);

    {
        const std::lock_guard lock(pendingLock);
        pendingLevels.swap(fresh);
        numChannels = newNumChannels;
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
        levels.resize(newNumChannels);
}

void MeterSource::process(const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    const auto channels = std::min(numChannels, buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        const auto* input = buffer.getReadPointer(c);
        float peak = 0.0f;
        double sumOfSquares = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto filtered = ballisticsFilter.processSample(c, input[i]);
            peak = std::max(peak, std::abs(filtered));
            sumOfSquares += (double) filtered * (double) filtered;
        }

        const auto rms = (float) std::sqrt(sumOfSquares / numSamples);
        if ((double) peak > clipThreshold)
            peak = 1.0f;
        pendingLevels[(size_t) c].exchange({ peak, rms });
    }
    ballisticsFilter.snapToZero();
}

ScopedSubscription MeterSource::subscribe(IMeterSourceSubscriber* subscriber)
{
    return subscribers.add(subscriber);
}

const juce::Array<MeterLevel>& MeterSource::getLevels()
{
    return levels;
}

void MeterSource::timerCallback()
{
    {
        const std::lock_guard lock(pendingLock);
        levels.resize(numChannels);
        for (int c = 0; c < numChannels; ++c)
            levels.setUnchecked(c, pendingLevels[(size_t) c].exchange({}));
    }

    subscribers.call([this](IMeterSourceSubscriber& subscriber) { subscriber.onLevelsChanged(levels); });
}

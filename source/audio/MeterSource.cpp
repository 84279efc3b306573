/*
 * process, on the audio thread, stores one atomic MeterLevel per channel; the 30 Hz timer
 * exchanges each for zero, copies them into levels and notifies subscribers. prepare swaps in a
 * fresh pending array and channel count under pendingLock, which the timer also holds while it
 * reads, so a tick never pairs a new array with an old count.
 */
#include "audio/MeterSource.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

namespace
{
constexpr int ticksPerSecond = 30;
} // namespace

MeterSource::MeterSource() = default;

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

    ballistics.prepare(sampleRate, releaseTimeMs, newNumChannels, blockSize);

    // Value-initialised: every channel starts at {0, 0}.
    auto fresh = std::make_unique<std::atomic<MeterLevel>[]>((size_t) newNumChannels);

    {
        const std::lock_guard lock(pendingLock);
        pendingLevels.swap(fresh);
        numChannels = newNumChannels;
    }

    // Off the message thread the next tick's size check resizes levels instead.
    if (juce::MessageManager::existsAndIsCurrentThread())
        levels.resize(newNumChannels);
}

void MeterSource::process(const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    // The smallest of the three counts, so a buffer wider or narrower than prepared cannot index
    // past the pending array or the ballistics.
    const auto channels = std::min({ numChannels, ballistics.getNumChannels(), buffer.getNumChannels() });
    for (int c = 0; c < channels; ++c)
    {
        const auto measured = ballistics.process(c, buffer.getReadPointer(c), numSamples);
        const auto rms = (float) std::sqrt(measured.sumOfSquares / numSamples);
        // A peak of 0.999, for example, is reported as 1.0.
        const auto peak = (double) measured.peak > clipThreshold ? 1.0f : measured.peak;
        pendingLevels[(size_t) c].exchange({ peak, rms });
    }
    ballistics.snapToZero();
}

ScopedSubscription MeterSource::subscribe(IMeterSourceSubscriber* subscriber)
{
    auto subscription = subscribers.add(subscriber);
    if (! subscription.isEmpty())
    {
        // Makes the next tick notify even if the levels are unchanged, so the new subscriber
        // receives them.
        subscribersUpToDate = false;
        if (! isTimerRunning())
            startTimer(1000 / ticksPerSecond);
    }
    return subscription;
}

const juce::Array<MeterLevel>& MeterSource::getLevels()
{
    return levels;
}

void MeterSource::timerCallback()
{
    bool changed = false;
    {
        const std::lock_guard lock(pendingLock);
        // A new channel count counts as a change even when every level is zero.
        if (levels.size() != numChannels)
        {
            levels.resize(numChannels);
            changed = true;
        }
        for (int c = 0; c < numChannels; ++c)
        {
            const auto level = pendingLevels[(size_t) c].exchange({});
            // Bit for bit, so that a NaN that stays is no change either.
            changed = changed || std::bit_cast<std::uint64_t>(level) != std::bit_cast<std::uint64_t>(levels.getReference(c));
            levels.setUnchecked(c, level);
        }
    }

    if (subscribers.isEmpty())
    {
        stopTimer();
        return;
    }

    if (! changed && subscribersUpToDate)
        return;

    subscribersUpToDate = true;
    subscribers.call([this](IMeterSourceSubscriber& subscriber) { subscriber.onLevelsChanged(levels); });
}

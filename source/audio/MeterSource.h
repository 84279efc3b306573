#pragma once

#include "observer/SubscriberList.h"
#include "audio/IMeterSource.h"
#include "audio/PeakEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>

/** Measures an audio stream on the audio thread and publishes peak and RMS per channel to
    its subscribers on the message thread, thirty times a second while it has any.

    The audio thread only stores each channel's latest level in an atomic word; the timer
    takes those words (leaving zeros) and notifies. A subscriber therefore sees the levels
    of the last block processed since the previous tick, or zeros when there was none.

    Idle costs nothing: the timer runs only while someone subscribes (the first
    subscription starts it, a tick that finds nobody stops it), and a tick notifies only
    when the levels differ from those last published, or a subscriber has not seen them
    yet. Silence is a level that does not change: once a stopped signal has decayed to
    zero, the subscribers hear nothing more until the levels move again. */
class MeterSource : public IMeterSource, private juce::Timer
{
public:
    /** Peaks above this are shown as full scale. */
    static constexpr double clipThreshold = 0.998;

    MeterSource();
    ~MeterSource() override;

    /** Sets the channel count and sample rate and resets the ballistics. Call before the
        first block of a new format reaches `process`, never while `process` runs. May be
        called off the message thread; the published levels follow at the next tick. */
    void prepare(int blockSize, int numChannels, double sampleRate);

    /** Audio thread, once per block: measures exactly the block's own samples, whatever its
        length. Channels beyond the prepared count are ignored; missing ones keep their
        pending level. No locks, no allocation. */
    void process(const juce::AudioBuffer<float>& buffer) noexcept;

    /** Starts the ticks if they are not running; the new subscriber gets the current
        levels at the next tick. */
    ScopedSubscription subscribe(IMeterSourceSubscriber* subscriber) override;

    /** As published at the last tick (ticks run only while someone subscribes). */
    const juce::Array<MeterLevel>& getLevels() override;

    /** The 30 Hz tick (message thread): publishes the pending levels, notifies if they
        changed, and stops the timer when nobody subscribes. */
    void timerCallback() override;

    /** Whether the ticks run. */
    bool isTicking() const { return isTimerRunning(); }

    /** The ballistics: instant attack, this release. */
    static constexpr float releaseTimeMs = 1000.0f;

private:
    // Its state and work space are sized in `prepare`; `process` only reuses them.
    PeakEnvelope ballistics;

    // Written by `process`, taken by the timer. `prepare` replaces the array under the
    // lock, which the timer holds while it reads; `process` runs only between prepares.
    std::mutex pendingLock;
    std::unique_ptr<std::atomic<MeterLevel>[]> pendingLevels;
    int numChannels = 0;

    juce::Array<MeterLevel> levels;
    SubscriberList<IMeterSourceSubscriber> subscribers;
    // False from a subscription until the next tick has notified everyone.
    bool subscribersUpToDate = true;

    JUCE_DECLARE_NON_COPYABLE(MeterSource)
};

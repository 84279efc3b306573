#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

/** The queue between an RTP receive thread and the audio thread: a ring of interleaved
    stereo float frames addressed by timestamp instead of arrival order. Packets that
    arrive late or out of order land in their place, missing packets read as silence, and
    playback is held back until enough frames are queued.

    Timestamps are 64-bit frame counts; the receiver unwraps the sender's 32-bit RTP
    timestamps before they get here, so positions only ever grow within one stream.

    Threads: `write` and `reset` run on the receive thread, `read` on the audio thread.
    The audio thread must only ever *try* `getReadLock()` before calling `read`, and play
    silence when it is busy; nothing here allocates after construction. */
class SampleFifo
{
public:
    enum class Result
    {
        ok = 0,
        overflow = 1,        // the write would end more than the capacity past the read position
        notEnoughData = 2,   // fewer frames are queued than requested
        invalidArgument = 3, // null buffer with a non-zero frame count
        tooLate = 4,         // the write begins before the read position
        prebuffering = 5,    // pre-buffering, and fewer than prebufferFrames are queued
    };

    static constexpr int numChannels = 2;
    /** About 2.97 s at 44,100 Hz. Senders assume 2 s of latency (88,200 frames) and, after
        a stall, send their whole backlog at once on top of what is still queued: the ring
        holds such a catch-up instead of overflowing and throwing the stream away. A power
        of two, so positions map to slots cheaply. */
    static constexpr std::size_t capacityFrames = 131072;
    static constexpr std::uint32_t prebufferFrames = 32768;

    SampleFifo();

    SampleFifo(const SampleFifo&) = delete;
    SampleFifo& operator=(const SampleFifo&) = delete;

    /** Queues numFrames interleaved frames whose first frame has the given timestamp. A
        write below the current write position fills its slots without moving the write
        position back, so frames queued behind it stay readable. */
    Result write(const float* samples, std::size_t numFrames, std::uint64_t timestamp);

    /** Takes numFrames consecutive frames from the read position; holes read as zeros.
        startTimestamp, when not null, receives the timestamp of the first frame read. A
        refused read consumes nothing. */
    Result read(float* dest, std::size_t numFrames, std::uint64_t* startTimestamp);

    /** Takes whatever is queued, at most maxFrames frames, and returns how many it took:
        the end of a stream, which may not fill a whole read. Taking at least one frame ends
        pre-buffering. Same threads and locking as `read`. */
    std::size_t readAvailable(float* dest, std::size_t maxFrames);

    /** Drops everything queued and starts again at the timestamp, pre-buffering. */
    void reset(std::uint64_t timestamp);

    /** For the audio thread when its try of the read lock fails: the block it plays as
        silence still takes its numFrames frames, consumed before the next read as if they
        had been read, so that playback does not fall one block further behind the sender
        each time. Like a read, the skip takes nothing while pre-buffering or when fewer
        frames are queued. Never waits, never allocates. */
    void skip(std::size_t numFrames) noexcept;

    /** Drops everything queued now, as if it had been read: the reader's side of a reset,
        which keeps the positions (and pre-buffering) where they are. Same threads and
        locking as `read`; never allocates. */
    void dropQueued() noexcept;

    /** The lock `read` holds. The audio thread tries it (never waits for it) before `read`,
        which takes it again. */
    std::recursive_mutex& getReadLock() noexcept { return readLock; }

    std::uint64_t getReadPosition() const noexcept { return readPosition.load(); }
    std::uint64_t getWritePosition() const noexcept { return writePosition.load(); }
    bool isPrebuffering() const noexcept { return prebuffering.load(); }
    /** Frames written and not yet read. */
    std::uint64_t getQueuedFrames() const noexcept
    {
        const auto readPos = readPosition.load();
        const auto writePos = writePosition.load();
        return writePos > readPos ? writePos - readPos : 0;
    }

private:
    Result writeLocked(const float* samples, std::size_t numFrames, std::uint64_t timestamp);
    void takePendingSkip();
    Result take(float* dest, std::size_t numFrames, std::uint64_t* startTimestamp);
    std::size_t indexOf(std::uint64_t timestamp) const noexcept;

    std::vector<float> storage;
    std::recursive_mutex readLock;
    std::mutex writeMutex;
    std::atomic<bool> prebuffering { true }; // changed only under readLock
    std::atomic<std::uint64_t> pendingSkip { 0 };
    std::atomic<std::uint64_t> readPosition { 0 };
    std::atomic<std::uint64_t> writePosition { 0 };
};

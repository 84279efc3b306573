#include "airplay/SampleFifo.h"

#include <algorithm>

// Invariants, which make the storage free of races without the writer and reader waiting
// for each other on the common path:
// - every slot outside [readPosition, writePosition) holds zeros;
// - writePosition never moves backwards and never falls below readPosition, so the
//   reader's count of available frames cannot wrap;
// - a write at or beyond writePosition touches only slots the reader cannot reach until
//   writePosition is published (after the copy); a write below writePosition (a late or
//   retransmitted packet) may land where the reader is copying, so it also holds the read
//   lock. Such writes are rare and short, and the audio thread only tries that lock.

namespace
{
constexpr std::size_t storageSize = SampleFifo::capacityFrames * SampleFifo::numChannels;
} // namespace

SampleFifo::SampleFifo() : storage(storageSize, 0.0f) {}

std::size_t SampleFifo::indexOf(std::uint64_t timestamp) const noexcept
{
    return static_cast<std::size_t>((timestamp % capacityFrames) * numChannels);
}

SampleFifo::Result SampleFifo::write(const float* samples, std::size_t numFrames, std::uint64_t timestamp)
{
    if (numFrames == 0)
        return Result::ok;
    if (samples == nullptr)
        return Result::invalidArgument;

    {
        std::lock_guard writeGuard(writeMutex);
        // Only writers (under writeMutex) move writePosition, so the test holds for the copy.
        if (timestamp >= writePosition.load())
            return writeLocked(samples, numFrames, timestamp);
    }

    std::lock_guard readGuard(readLock);
    std::lock_guard writeGuard(writeMutex);
    return writeLocked(samples, numFrames, timestamp);
}

SampleFifo::Result SampleFifo::writeLocked(const float* samples, std::size_t numFrames, std::uint64_t timestamp)
{
    const auto readPos = readPosition.load();
    if (timestamp < readPos)
        return Result::tooLate;
    // Written so that no sum can wrap, however large the values.
    if (numFrames > capacityFrames || timestamp - readPos > capacityFrames - numFrames)
        return Result::overflow;

    const auto start = indexOf(timestamp);
    const auto count = numFrames * numChannels;
    const auto firstRun = std::min(count, storageSize - start);
    std::copy_n(samples, firstRun, storage.data() + start);
    std::copy_n(samples + firstRun, count - firstRun, storage.data());

    const auto end = timestamp + numFrames;
    if (end > writePosition.load())
        writePosition.store(end);
    return Result::ok;
}

SampleFifo::Result SampleFifo::read(float* dest, std::size_t numFrames, std::uint64_t* startTimestamp)
{
    if (numFrames == 0)
        return Result::ok;
    if (dest == nullptr)
        return Result::invalidArgument;

    std::lock_guard readGuard(readLock);
    takePendingSkip();
    return take(dest, numFrames, startTimestamp);
}

std::size_t SampleFifo::readAvailable(float* dest, std::size_t maxFrames)
{
    if (dest == nullptr || maxFrames == 0)
        return 0;

    std::lock_guard readGuard(readLock);
    takePendingSkip();
    const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(getQueuedFrames(), maxFrames));
    if (frames == 0)
        return 0;
    // What is queued is all there is: it plays now, whether or not it reached the threshold.
    prebuffering = false;
    take(dest, frames, nullptr);
    return frames;
}

void SampleFifo::takePendingSkip()
{
    // Blocks the audio thread played as silence while the lock was busy go first. A skip
    // from before a reset is dropped with the pre-buffering the reset started.
    if (const auto skipped = pendingSkip.exchange(0); skipped > 0 && !prebuffering)
        take(nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(skipped, capacityFrames + 1)), nullptr);
}

void SampleFifo::skip(std::size_t numFrames) noexcept
{
    if (!prebuffering)
        pendingSkip.fetch_add(numFrames);
}

void SampleFifo::dropQueued() noexcept
{
    std::lock_guard readGuard(readLock);
    pendingSkip = 0;
    const auto readPos = readPosition.load();
    // A write below the write position holds the read lock, one beyond it touches only
    // slots past what is dropped here: the slots cleared are the reader's alone.
    const auto queued = std::min<std::uint64_t>(getQueuedFrames(), capacityFrames);
    const auto start = indexOf(readPos);
    const auto count = static_cast<std::size_t>(queued) * numChannels;
    const auto firstRun = std::min(count, storageSize - start);
    std::fill_n(storage.data() + start, firstRun, 0.0f);
    std::fill_n(storage.data(), count - firstRun, 0.0f);
    readPosition.store(readPos + queued);
}

// read without its checks of the arguments, under readLock; a null dest consumes the
// frames without copying them.
SampleFifo::Result SampleFifo::take(float* dest, std::size_t numFrames, std::uint64_t* startTimestamp)
{
    const auto readPos = readPosition.load();
    const auto writePos = writePosition.load();
    const auto available = writePos > readPos ? writePos - readPos : 0;
    if (available < numFrames)
        return Result::notEnoughData;
    if (prebuffering)
    {
        if (available < prebufferFrames)
            return Result::prebuffering;
        prebuffering = false;
    }

    const auto start = indexOf(readPos);
    const auto count = numFrames * numChannels;
    const auto firstRun = std::min(count, storageSize - start);
    if (dest != nullptr)
    {
        std::copy_n(storage.data() + start, firstRun, dest);
        std::copy_n(storage.data(), count - firstRun, dest + firstRun);
    }
    std::fill_n(storage.data() + start, firstRun, 0.0f);
    std::fill_n(storage.data(), count - firstRun, 0.0f);

    if (startTimestamp != nullptr)
        *startTimestamp = readPos;
    readPosition.store(readPos + numFrames);
    return Result::ok;
}

void SampleFifo::reset(std::uint64_t timestamp)
{
    std::lock_guard readGuard(readLock);
    std::lock_guard writeGuard(writeMutex);
    std::fill(storage.begin(), storage.end(), 0.0f);
    writePosition.store(timestamp);
    readPosition.store(timestamp);
    prebuffering = true;
    pendingSkip = 0;
}

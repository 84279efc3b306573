#pragma once

#include "airplay/SampleFifo.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace tandrel::test
{
/** Holds a FIFO's read lock on another thread while it exists, as a queue reset or a late
    packet being written does: the audio thread then finds the queue busy. */
class ReadLockHolder
{
public:
    explicit ReadLockHolder(SampleFifo& fifo)
        : holder([this, &fifo] {
              std::lock_guard lock(fifo.getReadLock());
              held = true;
              while (!release)
                  std::this_thread::yield();
          })
    {
        while (!held)
            std::this_thread::yield();
    }

    ~ReadLockHolder()
    {
        release = true;
        holder.join();
    }

    ReadLockHolder(const ReadLockHolder&) = delete;
    ReadLockHolder& operator=(const ReadLockHolder&) = delete;

private:
    std::atomic<bool> held { false }, release { false };
    std::thread holder;
};
} // namespace tandrel::test

// What the FIFO costs each side: the receive thread writing one 352-frame packet, and the
// audio thread trying the read lock and reading one 512-frame block (stereo float).

#include "airplay/SampleFifo.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

namespace
{
// One packet as the receive thread writes it and one block as the audio thread reads it, both in
// frames of two interleaved floats.
constexpr std::size_t packetFrames = 352;
constexpr std::size_t blockFrames = 512;

void BM_SampleFifoWritePacket(benchmark::State& state)
{
    SampleFifo fifo;
    fifo.reset(0);
    std::vector<float> packet(packetFrames * 2, 0.25f);
    std::vector<float> block(blockFrames * 2);
    std::uint64_t timestamp = 0;
    for (auto _ : state)
    {
        // Each timestamp follows on from the previous packet, so every write lands right after the
        // last one.
        benchmark::DoNotOptimize(fifo.write(packet.data(), packetFrames, timestamp));
        timestamp += packetFrames;
        // Once the written frames run more than half the capacity ahead of the read position, the
        // FIFO is restarted at the current timestamp outside the timed region, so the writes stay
        // well short of capacity.
        if (timestamp - fifo.getReadPosition() > SampleFifo::capacityFrames / 2)
        {
            state.PauseTiming();
            fifo.reset(timestamp);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SampleFifoWritePacket);

void BM_SampleFifoReadBlock(benchmark::State& state)
{
    SampleFifo fifo;
    fifo.reset(0);
    std::vector<float> packet(SampleFifo::capacityFrames * 2, 0.25f);
    std::vector<float> block(blockFrames * 2);
    // A full capacity of frames at timestamp 0 gives the read loop data before timing starts.
    fifo.write(packet.data(), SampleFifo::capacityFrames, 0);
    for (auto _ : state)
    {
        std::unique_lock lock(fifo.getReadLock(), std::try_to_lock);
        auto result = fifo.read(block.data(), blockFrames, nullptr);
        // Any result other than ok triggers a refill outside the timed region: the lock is given
        // up first, then another capacity of frames is appended at the write position.
        if (result != SampleFifo::Result::ok)
        {
            lock.unlock();
            state.PauseTiming();
            const auto at = fifo.getWritePosition();
            fifo.write(packet.data(), SampleFifo::capacityFrames, at);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_SampleFifoReadBlock);
} // namespace

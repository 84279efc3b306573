// test-labels: unit asan tsan

#include "airplay/SampleFifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace
{
using Result = SampleFifo::Result;

// A frame's samples tell which timestamp they were written for, and are never zero, so a
// reader can tell a frame in its place from a hole, a stale frame or a torn one.
float rampLeft(std::uint64_t t) { return static_cast<float>(1 + t % (1u << 20)); }
float rampRight(std::uint64_t t) { return -rampLeft(t); }

std::vector<float> rampFrames(std::uint64_t timestamp, std::size_t frames)
{
    std::vector<float> samples;
    samples.reserve(frames * 2);
    for (std::uint64_t t = timestamp; t < timestamp + frames; ++t)
    {
        samples.push_back(rampLeft(t));
        samples.push_back(rampRight(t));
    }
    return samples;
}

const char* nameOf(Result r)
{
    switch (r)
    {
    case Result::ok: return "ok";
    case Result::overflow: return "overflow";
    case Result::notEnoughData: return "notEnoughData";
    case Result::invalidArgument: return "invalidArgument";
    case Result::tooLate: return "tooLate";
    case Result::prebuffering: return "prebuffering";
    }
    return "?";
}

struct Step
{
    enum class Op { reset, write, read, skip, readAvailable, drop } op;
    std::uint64_t timestamp = 0;
    std::size_t frames = 0;
    Result expected = Result::ok;
    bool nullBuffer = false;
    std::size_t skipped = 0; // reads: frames of skipped blocks consumed before this read
    std::size_t taken = 0;   // readAvailable: frames it takes
};

Step reset(std::uint64_t t) { return { Step::Op::reset, t }; }
Step write(std::uint64_t t, std::size_t frames, Result r = Result::ok) { return { Step::Op::write, t, frames, r }; }
Step writeNull(std::size_t frames, Result r) { return { Step::Op::write, 0, frames, r, true }; }
Step read(std::size_t frames, Result r = Result::ok) { return { Step::Op::read, 0, frames, r }; }
Step readNull(std::size_t frames, Result r) { return { Step::Op::read, 0, frames, r, true }; }
// A block the audio thread played as silence because the read lock was busy.
Step skip(std::size_t frames) { return { Step::Op::skip, 0, frames }; }
// The reader drops everything queued (a stopped stream's tail).
Step drop() { return { Step::Op::drop }; }
// The end of a stream: whatever is queued, at most `frames`.
Step readAvailable(std::size_t frames, std::size_t taken, std::size_t skipped = 0)
{
    return { Step::Op::readAvailable, 0, frames, Result::ok, false, skipped, taken };
}
Step readAfterSkip(std::size_t skipped, std::size_t frames, Result r = Result::ok)
{
    return { Step::Op::read, 0, frames, r, false, skipped };
}

struct Scenario
{
    std::string name;
    std::vector<Step> steps;
    std::uint64_t readPosition;
    std::uint64_t writePosition;

    friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
};

// Starts at t and fills exactly the pre-buffer, then reads it all, so the FIFO plays.
std::vector<Step> playingAt(std::uint64_t t, std::vector<Step> then)
{
    std::vector<Step> steps { reset(t), write(t, SampleFifo::prebufferFrames), read(SampleFifo::prebufferFrames) };
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

class SampleFifoScenario : public testing::TestWithParam<Scenario>
{
protected:
    SampleFifo fifo;
    std::unordered_set<std::uint64_t> queued; // timestamps written and not yet read

    void run(const Step& step, std::size_t index)
    {
        SCOPED_TRACE("step " + std::to_string(index));
        switch (step.op)
        {
        case Step::Op::reset:
            fifo.reset(step.timestamp);
            queued.clear();
            break;
        case Step::Op::write:
        {
            const auto samples = rampFrames(step.timestamp, step.frames);
            const auto result = fifo.write(step.nullBuffer ? nullptr : samples.data(), step.frames, step.timestamp);
            EXPECT_STREQ(nameOf(result), nameOf(step.expected));
            if (result == Result::ok)
                for (std::uint64_t t = step.timestamp; t < step.timestamp + step.frames; ++t)
                    queued.insert(t);
            break;
        }
        case Step::Op::skip:
            fifo.skip(step.frames);
            break;
        case Step::Op::drop:
            fifo.dropQueued();
            queued.clear();
            EXPECT_EQ(fifo.getReadPosition(), fifo.getWritePosition());
            break;
        case Step::Op::read:
        case Step::Op::readAvailable:
        {
            std::vector<float> dest(step.frames * 2, 12345.0f);
            const auto before = fifo.getReadPosition() + step.skipped;
            for (std::uint64_t t = fifo.getReadPosition(); t < before; ++t)
                queued.erase(t);
            std::uint64_t start = 0;
            auto frames = step.frames;
            if (step.op == Step::Op::readAvailable)
            {
                frames = fifo.readAvailable(dest.data(), step.frames);
                EXPECT_EQ(frames, step.taken);
                start = before;
            }
            else
            {
                const auto result = fifo.read(step.nullBuffer ? nullptr : dest.data(), step.frames, &start);
                EXPECT_STREQ(nameOf(result), nameOf(step.expected));
                if (result != Result::ok || step.frames == 0)
                {
                    EXPECT_EQ(fifo.getReadPosition(), before) << "a refused read consumes nothing";
                    break;
                }
            }
            EXPECT_EQ(start, before);
            EXPECT_EQ(fifo.getReadPosition(), before + frames);
            for (std::size_t i = 0; i < frames; ++i)
            {
                const auto t = start + i;
                const bool present = queued.erase(t) > 0;
                const float left = present ? rampLeft(t) : 0.0f;
                const float right = present ? rampRight(t) : 0.0f;
                if (dest[2 * i] != left || dest[2 * i + 1] != right)
                {
                    ADD_FAILURE() << "frame " << t << " reads (" << dest[2 * i] << ", " << dest[2 * i + 1]
                                  << "), expected (" << left << ", " << right << ")";
                    break;
                }
            }
            break;
        }
        }
    }
};

TEST_P(SampleFifoScenario, Runs)
{
    const auto& scenario = GetParam();
    for (std::size_t i = 0; i < scenario.steps.size(); ++i)
        run(scenario.steps[i], i);
    EXPECT_EQ(fifo.getReadPosition(), scenario.readPosition);
    EXPECT_EQ(fifo.getWritePosition(), scenario.writePosition);
}

constexpr std::size_t prebuffer = SampleFifo::prebufferFrames;
constexpr std::size_t capacity = SampleFifo::capacityFrames;

INSTANTIATE_TEST_SUITE_P(
    Table, SampleFifoScenario,
    testing::Values(
        Scenario { "afterResetNothingToReadAndEarlierIsTooLate",
                   { reset(1000), read(1, Result::notEnoughData), write(999, 1, Result::tooLate) }, 1000, 1000 },
        Scenario { "prebufferingEndsAtThreshold",
                   { reset(1000), write(1000, prebuffer - 1), read(512, Result::prebuffering),
                     write(1000 + prebuffer - 1, 1), read(512) },
                   1512, 1000 + prebuffer },
        Scenario { "shortageAfterPrebufferingIsNotEnoughData",
                   playingAt(0, { write(prebuffer, 600), read(512), read(512, Result::notEnoughData),
                                  write(prebuffer + 600, 500), read(512) }),
                   prebuffer + 1024, prebuffer + 1100 },
        Scenario { "writeEndsExactlyAtCapacity",
                   { reset(0), write(capacity - 352, 352), write(capacity - 351, 352, Result::overflow) }, 0, capacity },
        Scenario { "overflowMeasuredFromReadPosition",
                   playingAt(0, { write(prebuffer + capacity - 352, 352),
                                  write(prebuffer + capacity - 351, 352, Result::overflow) }),
                   prebuffer, prebuffer + capacity },
        Scenario { "writeLongerThanCapacityOverflows",
                   { reset(0), write(0, capacity + 1, Result::overflow) }, 0, 0 },
        Scenario { "readLongerThanCapacityNeverSucceeds",
                   { reset(0), write(0, capacity), read(capacity + 1, Result::notEnoughData), read(capacity) },
                   capacity, capacity },
        Scenario { "wrapAroundReadsInOrder",
                   { reset(1000), write(65500, 100), write(1000, 64500), read(64500), read(100) }, 65600, 65600 },
        Scenario { "holesReadAsZeros",
                   { reset(0), write(0, 352), write(704, 352), write(1056, prebuffer - 1056), read(prebuffer) },
                   prebuffer, prebuffer },
        Scenario { "resetZeroesOldData",
                   { reset(0), write(0, 40000), read(prebuffer), reset(100000), write(100352, prebuffer),
                     read(prebuffer + 352) },
                   100000 + prebuffer + 352, 100000 + prebuffer + 352 },
        Scenario { "lateWriteKeepsWritePosition", { reset(0), write(352, 352), write(0, 352) }, 0, 704 },
        Scenario { "lateWriteBelowWritePositionIsRead",
                   playingAt(0, { write(prebuffer + 352, 352), write(prebuffer, 352), read(704) }),
                   prebuffer + 704, prebuffer + 704 },
        Scenario { "writeStraddlingReadPositionIsTooLate",
                   playingAt(0, { write(prebuffer - 10, 352, Result::tooLate) }), prebuffer, prebuffer },
        Scenario { "zeroCountsTouchNothing",
                   { reset(5), writeNull(0, Result::ok), readNull(0, Result::ok), write(5, 0), read(0) }, 5, 5 },
        Scenario { "nullBuffersAreInvalid",
                   { reset(5), writeNull(1, Result::invalidArgument), write(5, prebuffer),
                     readNull(1, Result::invalidArgument) },
                   5, 5 + prebuffer },
        Scenario { "skippedBlockIsConsumedByTheNextRead",
                   playingAt(0, { write(prebuffer, 4096), skip(512), readAfterSkip(512, 512) }),
                   prebuffer + 1024, prebuffer + 4096 },
        Scenario { "skippedBlocksAddUp",
                   playingAt(0, { write(prebuffer, 4096), skip(512), skip(300), readAfterSkip(812, 512) }),
                   prebuffer + 1324, prebuffer + 4096 },
        // The silent block would have found too little queued and consumed nothing.
        Scenario { "skipBeyondWhatIsQueuedTakesNothing",
                   playingAt(0, { write(prebuffer, 600), skip(512), skip(512), readAfterSkip(0, 512) }),
                   prebuffer + 512, prebuffer + 600 },
        Scenario { "skipConsumesEvenWhenTheReadThenFindsTooLittle",
                   playingAt(0, { write(prebuffer, 600), skip(512), readAfterSkip(512, 512, Result::notEnoughData) }),
                   prebuffer + 512, prebuffer + 600 },
        Scenario { "skipWhilePrebufferingTakesNothing",
                   { reset(0), write(0, prebuffer), skip(512), readAfterSkip(0, 512) }, 512, prebuffer },
        Scenario { "skipDoesNotCrossAReset",
                   playingAt(0, { write(prebuffer, 4096), skip(512), reset(100000), write(100000, prebuffer),
                                  readAfterSkip(0, 512) }),
                   100512, 100000 + prebuffer },
        Scenario { "readAvailableTakesTheLastPieceAndEndsPrebuffering",
                   { reset(1000), write(1000, 600), readAvailable(512, 512), readAvailable(512, 88),
                     readAvailable(512, 0), read(1, Result::notEnoughData) },
                   1600, 1600 },
        Scenario { "readAvailableOfNothingKeepsPrebuffering",
                   { reset(0), readAvailable(512, 0), write(0, 600), read(512, Result::prebuffering) }, 0, 600 },
        Scenario { "readAvailableTakesASkippedBlockFirst",
                   playingAt(0, { write(prebuffer, 600), skip(512), readAvailable(512, 88, 512) }),
                   prebuffer + 600, prebuffer + 600 },
        // Dropped frames are gone for good: not read later, not even a lap of the ring on,
        // and a skip waiting from before the drop goes with them.
        Scenario { "dropTakesEverythingQueuedForGood",
                   playingAt(0, { write(prebuffer, 4096), skip(512), drop(), read(1, Result::notEnoughData),
                                  write(prebuffer + capacity + 352, 352), read(capacity + 704 - 4096) }),
                   prebuffer + capacity + 704, prebuffer + capacity + 704 },
        Scenario { "dropWhilePrebufferingKeepsPrebuffering",
                   { reset(0), write(0, 600), drop(), write(600, prebuffer - 1), read(512, Result::prebuffering) },
                   600, 600 + prebuffer - 1 },
        Scenario { "positionsBeyond32Bits",
                   playingAt(0xFFFFF000ull, { write(0xFFFFF000ull + prebuffer, 8192), read(8192) }),
                   0xFFFFF000ull + prebuffer + 8192, 0xFFFFF000ull + prebuffer + 8192 }),
    [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// A retransmitted packet arrives just before the reader gets to its slot, with the
// packets behind it long queued. It must fill its hole without pulling the write position
// back to its own end, or the reader would find "not enough data" at the next block and
// the listener would hear a dropout.
TEST(SampleFifoLatePacket, FillsItsHoleWithoutADropout)
{
    SampleFifo fifo;
    fifo.reset(0);
    constexpr std::size_t packet = 352;
    constexpr std::uint64_t packets = 100;
    constexpr std::uint64_t latePacket = 95;
    auto deliver = [&](std::uint64_t index) {
        const auto samples = rampFrames(index * packet, packet);
        ASSERT_EQ(fifo.write(samples.data(), packet, index * packet), Result::ok);
    };
    for (std::uint64_t index = 0; index < packets; ++index)
        if (index != latePacket)
            deliver(index);

    std::vector<float> block(512 * 2);
    bool lateDelivered = false;
    std::uint64_t lateFramesRead = 0;
    while (fifo.getReadPosition() + 512 <= packets * packet)
    {
        if (!lateDelivered && fifo.getReadPosition() + 512 > latePacket * packet)
        {
            deliver(latePacket);
            lateDelivered = true;
        }
        std::uint64_t start = 0;
        ASSERT_EQ(nameOf(fifo.read(block.data(), 512, &start)), nameOf(Result::ok)) << "dropout at " << fifo.getReadPosition();
        for (std::size_t i = 0; i < 512; ++i)
        {
            const auto t = start + i;
            ASSERT_EQ(block[2 * i], rampLeft(t)) << "frame " << t;
            lateFramesRead += t / packet == latePacket;
        }
    }
    EXPECT_EQ(lateFramesRead, packet);
}

// The writer delivers ramp packets, some swapped with their neighbour, some so late that
// the reader has passed them, some twice; the reader takes 512-frame blocks as an audio
// thread would (trying the read lock, never waiting, skipping a block when the lock is
// busy). Every frame read must be in its place or silent: never a stale frame from an
// earlier lap of the ring, never torn.
TEST(SampleFifoStress, ConcurrentWriterAndReaderNeverTear)
{
    SampleFifo fifo;
    constexpr std::size_t packet = 352;
    constexpr std::uint64_t packets = 6000;
    constexpr std::uint64_t secondStreamBase = 1ull << 32; // a reset halfway, as a new announce
    std::atomic<bool> writerDone { false };

    std::thread writer([&] {
        fifo.reset(0);
        std::vector<std::uint64_t> lateOnes;
        auto timestampOf = [&](std::uint64_t index) {
            return (index < packets / 2 ? 0 : secondStreamBase) + (index % (packets / 2)) * packet;
        };
        for (std::uint64_t i = 0; i < packets; ++i)
        {
            if (i == packets / 2)
                fifo.reset(secondStreamBase);
            std::uint64_t index = i;
            // Swapped with the next one, within one stream.
            const bool firstOfStream = i % (packets / 2) == 0;
            const bool lastOfStream = (i + 1) % (packets / 2) == 0;
            if (i % 7 == 3 && !lastOfStream)
                index = i + 1;
            else if (i % 7 == 4 && !firstOfStream)
                index = i - 1;
            if (i % 53 == 0)
            {
                lateOnes.push_back(index); // delivered much later, mostly too late
                continue;
            }
            const auto timestamp = timestampOf(index);
            const auto samples = rampFrames(timestamp, packet);
            // Fill the pre-buffer, then stay only a few packets ahead, so the reader works
            // close to where the late and swapped packets land.
            const auto streamStart = timestampOf(i < packets / 2 ? 0 : packets / 2);
            while (fifo.getWritePosition() > fifo.getReadPosition() + (fifo.getReadPosition() == streamStart ? prebuffer : 4096))
                std::this_thread::yield();
            const auto result = fifo.write(samples.data(), packet, timestamp);
            EXPECT_TRUE(result == Result::ok || result == Result::tooLate) << nameOf(result);
            if (i % 11 == 0)
                fifo.write(samples.data(), packet, timestamp); // a retransmission of one that arrived
            if (i % 97 == 0)
                for (auto late : lateOnes)
                {
                    const auto lateTs = timestampOf(late);
                    const auto lateSamples = rampFrames(lateTs, packet);
                    fifo.write(lateSamples.data(), packet, lateTs);
                }
            if (i % 97 == 0)
                lateOnes.clear();
        }
        writerDone = true;
    });

    std::vector<float> block(512 * 2);
    std::uint64_t blocksRead = 0;
    std::uint64_t silentFrames = 0;
    bool torn = false;
    while (!torn)
    {
        const bool done = writerDone.load();
        // Like an audio thread, stay a few packets behind the writer, where late packets
        // land; every other 16 blocks, run right at the write edge.
        const std::uint64_t readerLag = (blocksRead / 16) % 2 == 0 ? 0 : 2048;
        if (!done && fifo.getWritePosition() < fifo.getReadPosition() + readerLag + 512)
        {
            std::this_thread::yield();
            continue;
        }
        std::unique_lock lock(fifo.getReadLock(), std::try_to_lock);
        if (!lock.owns_lock())
        {
            fifo.skip(512); // this block plays as silence, and its frames go with it
            std::this_thread::yield();
            continue;
        }
        std::uint64_t start = 0;
        const auto result = fifo.read(block.data(), 512, &start);
        lock.unlock();
        if (result != Result::ok)
        {
            if (done)
                break;
            std::this_thread::yield();
            continue;
        }
        ++blocksRead;
        for (std::size_t i = 0; i < 512 && !torn; ++i)
        {
            const auto t = start + i;
            const float left = block[2 * i], right = block[2 * i + 1];
            if (left == 0.0f && right == 0.0f)
                ++silentFrames;
            else if (left != rampLeft(t) || right != rampRight(t))
            {
                torn = true;
                ADD_FAILURE() << "frame " << t << " reads (" << left << ", " << right << ")";
            }
        }
    }
    writer.join();
    EXPECT_GT(blocksRead, 1000u);
    EXPECT_LT(silentFrames, blocksRead * 512 / 4) << "most frames arrive in time";
}
} // namespace

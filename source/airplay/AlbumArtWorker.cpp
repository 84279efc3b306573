/*
 * Runs one thread, started in the constructor, that waits for queue ids in turns, takes that
 * queue's waiting job under the mutex, decodes and delivers it with the mutex released, then files
 * the queue again if a newer image arrived meanwhile. submit and dropWaiting keep waitingBytes
 * equal to the total size of the waiting jobs. Every job they displace is destroyed only after the
 * mutex is released. The destructor sets stopping and abandon together, so the running decode can
 * end early and the thread returns at its next check.
 */
#include "airplay/AlbumArtWorker.h"

#include "airplay/AlbumArtDecoder.h"
#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LogText.h"

#include <algorithm>
#include <utility>

AlbumArtWorker::AlbumArtWorker() : AlbumArtWorker(Settings {})
{
}

AlbumArtWorker::AlbumArtWorker(Settings s) : settings(std::move(s)), thread([this] { run(); })
{
}

AlbumArtWorker::~AlbumArtWorker()
{
    // The waiting jobs are destroyed at the end of the destructor, after the thread has joined, so
    // unmapping their buffers never holds the mutex.
    std::map<std::uint64_t, Queue> dropped; // released after the lock
    {
        const std::lock_guard lock(mutex);
        stopping = true;
        // The running decode polls this flag, and run skips delivery when it reads true.
        abandon = true;
        dropped.swap(queues);
        turns.clear();
        waitingBytes = 0;
    }
    wake.notify_all();
    thread.join();
}

std::shared_ptr<AlbumArtWorker> AlbumArtWorker::getShared()
{
    // Built once, on the first call; the worker ends only when this copy and every copy handed out
    // have been released.
    static const auto instance = std::make_shared<AlbumArtWorker>();
    return instance;
}

void AlbumArtWorker::submit(std::uint64_t queueId, std::string contentType, MappedBuffer bytes,
                            Delivery deliver)
{
    std::optional<Job> replaced; // released after the lock
    {
        const std::lock_guard lock(mutex);
        if (stopping)
            return;

        auto& queue = queues[queueId];
        const auto replacedBytes = queue.waiting ? queue.waiting->bytes.size() : 0;
        // The image it would replace is counted as gone: with a 64 MiB bound and 60 MiB waiting,
        // 10 MiB of it in this queue, a 12 MiB image gives 60 - 10 + 12 = 62 MiB and is accepted.
        if (waitingBytes - replacedBytes + bytes.size() > settings.maxWaitingBytes)
        {
            // The operator[] above may have just made an empty entry; it is erased so that the map
            // holds only queues with an image waiting or running.
            if (!queue.waiting && !queue.running)
                queues.erase(queueId);
            LOG_WARN("Album art ({}, {} bytes) not decoded: {} bytes of album art already wait to be decoded",
                     qsl::escapeForLog(contentType), bytes.size(), waitingBytes);
            return;
        }

        waitingBytes = waitingBytes - replacedBytes + bytes.size();
        // A queue with a job waiting is already in turns, and one whose job is running is filed
        // again by run when it finishes; only an idle queue is pushed here.
        const bool inTurn = queue.waiting.has_value() || queue.running;
        replaced = std::exchange(queue.waiting, Job { std::move(contentType), std::move(bytes), std::move(deliver) });
        if (!inTurn)
            turns.push_back(queueId);
    }
    wake.notify_one();
}

void AlbumArtWorker::dropWaiting(std::uint64_t queueId)
{
    std::optional<Job> dropped; // released after the lock
    const std::lock_guard lock(mutex);
    const auto found = queues.find(queueId);
    if (found == queues.end() || !found->second.waiting)
        return;

    waitingBytes -= found->second.waiting->bytes.size();
    dropped = std::exchange(found->second.waiting, std::nullopt);
    // With no decode running, the id also leaves turns, because run dereferences the waiting job
    // of every id it pops.
    if (!found->second.running)
    {
        queues.erase(found);
        turns.erase(std::remove(turns.begin(), turns.end(), queueId), turns.end());
    }
}

std::size_t AlbumArtWorker::getWaitingBytes() const
{
    const std::lock_guard lock(mutex);
    return waitingBytes;
}

void AlbumArtWorker::run()
{
    juce::Thread::setCurrentThreadName("Album Art");

    std::unique_lock lock(mutex);
    for (;;)
    {
        wake.wait(lock, [this] { return stopping || !turns.empty(); });
        if (stopping)
            return;

        const auto queueId = turns.front();
        turns.pop_front();
        auto& queue = queues[queueId];
        // Every id in turns has a waiting job, so it is taken without a check.
        auto job = std::move(*queue.waiting);
        queue.waiting.reset();
        queue.running = true;
        // Bytes stop counting toward the bound once their decode starts.
        waitingBytes -= job.bytes.size();
        // Unlocked, so that submit and dropWaiting never wait for a decode.
        lock.unlock();

        // No exception may end this thread: a failed decode or delivery is logged, and the
        // next image is taken.
        try
        {
            auto image = decode(job);
            if (!abandon)
                job.deliver(std::move(image));
        }
        catch (const std::exception& e)
        {
            LOG_ERROR("Album art ({}, {} bytes) not decoded: {}", qsl::escapeForLog(job.contentType),
                      job.bytes.size(), e.what());
        }
        catch (...)
        {
            LOG_ERROR("Album art ({}, {} bytes) not decoded: unknown exception", qsl::escapeForLog(job.contentType),
                      job.bytes.size());
        }
        // The bytes are unmapped and the delivery released before the mutex is taken again.
        job = {};

        lock.lock();
        if (stopping)
            return;
        // Nothing erases a queue that is marked running, so this finds the same entry rather than
        // making one.
        auto& finished = queues[queueId]; // the map may have changed meanwhile
        finished.running = false;
        if (finished.waiting)
            turns.push_back(queueId); // behind the queues that waited meanwhile
        else
            queues.erase(queueId);
    }
}

juce::Image AlbumArtWorker::decode(const Job& job)
{
    if (!AlbumArtDecoder::isImageType(job.contentType))
        return {};
    // A custom decode gets the same abandon flag that the destructor sets.
    if (settings.decode)
        return settings.decode(job.contentType, job.bytes, abandon);
    return AlbumArtDecoder().decode(job.contentType, job.bytes.data(), job.bytes.size(), &abandon);
}

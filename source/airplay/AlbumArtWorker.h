#pragma once

#include "network/MappedBuffer.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

/** Decodes the album art that senders send, on a thread of its own ("Album Art"): never on
    the message thread and never on a network thread, so that a decode, however long it
    takes, holds neither an RTSP answer nor the window.

    Images are filed in queues, one per connection. A queue has at most one decode running;
    an image that waits behind it is replaced by a newer image of the same queue (only the
    newest cover is shown, so the ones in between need no decoding). Queues take turns, so
    a peer that floods its own queue delays another peer's cover by one decode at most per
    queue that is busy. The bytes that wait, over all queues, are bounded; an image beyond
    the bound is dropped with a warning.

    The decoded image goes to the delivery that came with it, on the worker's thread; the
    delivery posts it on to where it is wanted. */
class AlbumArtWorker
{
public:
    /** Called on the worker's thread with the decoded image (a null image when the bytes
        did not decode, or for "image/none"). */
    using Delivery = std::function<void(juce::Image)>;

    /** Turns the bytes of one image into a picture; ends early with a null image once
        `abandon` is true. */
    using Decode = std::function<juce::Image(const std::string& contentType, const MappedBuffer& bytes,
                                             const std::atomic<bool>& abandon)>;

    struct Settings
    {
        /** Bytes of images that wait to be decoded, over all queues. */
        std::size_t maxWaitingBytes = 64 * 1024 * 1024;
        /** Empty: the album-art decoder with its default bounds. */
        Decode decode;
    };

    AlbumArtWorker();
    explicit AlbumArtWorker(Settings settings);

    /** Drops every image that waits, abandons the decode that runs (it ends at its next
        check, without delivering) and ends the thread, so that quitting never waits for
        covers nobody will see. */
    ~AlbumArtWorker();

    AlbumArtWorker(const AlbumArtWorker&) = delete;
    AlbumArtWorker& operator=(const AlbumArtWorker&) = delete;

    /** A fresh queue identifier. Any thread. */
    std::uint64_t makeQueue() noexcept { return nextQueue++; }

    /** Files an image of "image/jpeg" or "image/png" for decoding in its queue's turn; any
        other type (such as "image/none") is delivered as a null image in its turn, so it
        never overtakes an image sent before it. The bytes are the body as it was read,
        taken over rather than copied, and unmapped as soon as their image is decoded or
        dropped. Any thread; never waits for a decode. */
    void submit(std::uint64_t queue, std::string contentType, MappedBuffer bytes, Delivery deliver);

    /** Drops the image that waits in the queue, if any, without delivering it; a decode of
        the queue that runs still delivers. Any thread. */
    void dropWaiting(std::uint64_t queue);

    /** Bytes of images that wait, over all queues. */
    std::size_t getWaitingBytes() const;

    /** The process-wide worker, made on first use. Its users hold it, so that it outlives
        every connection that may still submit while the process ends. */
    static std::shared_ptr<AlbumArtWorker> getShared();

private:
    struct Job
    {
        std::string contentType;
        MappedBuffer bytes;
        Delivery deliver;
    };

    struct Queue
    {
        std::optional<Job> waiting;
        bool running = false;
    };

    void run();
    juce::Image decode(const Job& job);

    const Settings settings;
    std::atomic<std::uint64_t> nextQueue { 1 };
    std::atomic<bool> abandon { false };
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::map<std::uint64_t, Queue> queues; // queues with an image waiting or running
    std::deque<std::uint64_t> turns;       // queues with an image waiting and none running, in turn
    std::size_t waitingBytes = 0;
    bool stopping = false;
    std::thread thread; // last: it starts once everything above exists
};

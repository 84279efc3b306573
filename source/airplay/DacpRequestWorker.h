#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

/** Sends the DACP HTTP requests of every client from one thread of its own, never from the
    network threads that serve RTSP. libcurl's multi interface runs the requests side by
    side without blocking, so a sender that answers slowly or not at all costs one socket
    until its request's deadline, and delays nobody else.

    Requests are filed in queues: the requests of one queue go out one at a time, each after
    the previous one has ended, in the order they were submitted. A replaceable request
    (a volume) that is still waiting behind another one is replaced by the next replaceable
    request of its queue, so the newest value wins and values never overtake other commands. */
class DacpRequestWorker
{
public:
    /** Called once per request, on the worker's thread (or, for a replaced request, on the
        thread that replaced it). `statusCode` is the HTTP status, 0 when none arrived; an
        empty `error` means success. */
    using Completion = std::function<void(int statusCode, const std::string& error)>;

    struct Request
    {
        std::string url;
        /** Sent as the "Active-Remote" header. */
        std::string activeRemote;
        std::chrono::milliseconds connectTimeout { 3'000 };
        /** The whole request, connection included, ends by then. */
        std::chrono::milliseconds deadline { 5'000 };
        bool replaceable = false;
        Completion onDone;
    };

    DacpRequestWorker();
    /** Ends the thread; requests still waiting or running are dropped without completion. */
    ~DacpRequestWorker();

    DacpRequestWorker(const DacpRequestWorker&) = delete;
    DacpRequestWorker& operator=(const DacpRequestWorker&) = delete;

    /** A fresh queue identifier. Any thread. */
    std::uint64_t makeQueue() noexcept { return nextQueue++; }

    /** Files a request at the end of its queue. Any thread; never blocks on the network. */
    void submit(std::uint64_t queue, Request request);

    /** The process-wide worker, made on first use; its thread is named "DACP Thread". */
    static DacpRequestWorker& getShared();

private:
    struct Transfer;
    struct Queue
    {
        std::deque<Request> waiting;
        bool busy = false;
    };

    void run();
    void startWaitingRequests();
    void start(std::uint64_t queue, Request request);
    bool finishCompletedTransfers();
    /** The queue's request has ended; a queue with nothing waiting is forgotten. */
    void queueIdle(std::uint64_t queue);

    void* multi = nullptr;
    std::atomic<std::uint64_t> nextQueue { 1 };
    std::mutex mutex;
    std::map<std::uint64_t, Queue> queues;
    bool stopping = false;
    /** Worker thread only. */
    std::map<void*, std::unique_ptr<Transfer>> transfers;
    std::thread thread;
};

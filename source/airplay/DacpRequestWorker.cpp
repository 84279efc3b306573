/*
 * Runs DACP HTTP requests on one thread with libcurl's multi interface. submit files a request in
 * its queue under the mutex and wakes the poll; each round the thread moves the front request of
 * every idle queue into a Transfer (an easy handle and its header list, keyed by the easy handle),
 * drives all transfers, and on completion marks the queue idle and calls the completion. The
 * queues and the stop flag are shared with submitting threads under the mutex; transfers are
 * touched only by the worker thread until the destructor has joined it.
 */
#include "airplay/DacpRequestWorker.h"

#include "qsl-common-cpp/logging/Log.h"

#include <curl/curl.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace
{
CURLM* asMulti(void* multi)
{
    return static_cast<CURLM*>(multi);
}

/** Ends the transfer once the head of a final (non-1xx) answer is complete: the status is
    all a DACP answer carries, so its body is never read. */
size_t stopAfterHead(char* data, size_t size, size_t count, void* userData)
{
    const auto length = size * count;
    // The blank line that ends a response head; a bare "\n" is accepted too.
    const bool emptyLine = (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');

    if (emptyLine)
    {
        long status = 0;
        curl_easy_getinfo(static_cast<CURL*>(userData), CURLINFO_RESPONSE_CODE, &status);
        // An interim 1xx head also ends in a blank line; reading goes on so the final head
        // follows.
        if (status >= 200)
            return 0; // aborts with CURLE_WRITE_ERROR; the status stays readable
    }

    return length;
}

size_t refuseBody(char*, size_t, size_t count, void*)
{
    // Any body byte aborts the transfer; only a zero-length call is accepted.
    return count == 0 ? 0 : CURL_WRITEFUNC_ERROR;
}

// Exceptions from a completion are logged and swallowed, so they reach neither the worker loop nor
// submit's caller.
void complete(const DacpRequestWorker::Completion& onDone, int status, const std::string& error) noexcept
{
    if (!onDone)
        return;

    try
    {
        onDone(status, error);
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("DACP request completion failed: {}", e.what());
    }
    catch (...)
    {
        LOG_ERROR("DACP request completion failed with an unknown exception");
    }
}
} // namespace

struct DacpRequestWorker::Transfer
{
    std::uint64_t queue = 0;
    Request request;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;

    ~Transfer()
    {
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

DacpRequestWorker::DacpRequestWorker()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
    // Started last, as run uses the multi handle at once.
    thread = std::thread([this] { run(); });
}

DacpRequestWorker::~DacpRequestWorker()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    // Interrupts the poll so the loop sees the flag now rather than after its timeout.
    curl_multi_wakeup(asMulti(multi));
    thread.join();

    // The thread is joined, so only this thread touches transfers; their completions are never
    // called.
    for (auto& [easy, transfer] : transfers)
        curl_multi_remove_handle(asMulti(multi), transfer->easy);
    transfers.clear();
    curl_multi_cleanup(asMulti(multi));
    curl_global_cleanup();
}

DacpRequestWorker& DacpRequestWorker::getShared()
{
    static DacpRequestWorker instance;
    return instance;
}

void DacpRequestWorker::submit(std::uint64_t queueId, Request request)
{
    Completion replaced;

    {
        const std::lock_guard lock(mutex);
        auto& queue = queues[queueId];

        // Only the last waiting request can be replaced, and only by a replaceable one. Waiting
        // [play, vol -10] plus vol -8 gives [play, vol -8]; waiting [vol -10, play] plus vol -8
        // gives [vol -10, play, vol -8].
        if (request.replaceable && !queue.waiting.empty() && queue.waiting.back().replaceable)
        {
            // Called after unlocking, on the submitting thread, with status 0 and no error.
            replaced = std::move(queue.waiting.back().onDone);
            queue.waiting.back() = std::move(request);
        }
        else
        {
            queue.waiting.push_back(std::move(request));
        }
    }

    curl_multi_wakeup(asMulti(multi));

    // Superseded by a newer value: nothing failed, and nothing went out.
    complete(replaced, 0, {});
}

void DacpRequestWorker::run()
{
    juce::Thread::setCurrentThreadName("DACP Thread");

    for (;;)
    {
        try
        {
            {
                const std::lock_guard lock(mutex);
                if (stopping)
                    return;
            }

            startWaitingRequests();

            int running = 0;
            curl_multi_perform(asMulti(multi), &running);

            // A finished request may let the next of its queue start: go round at once.
            if (!finishCompletedTransfers())
                curl_multi_poll(asMulti(multi), nullptr, 0, 1000, nullptr);
        }
        catch (const std::exception& e)
        {
            LOG_ERROR("DACP request worker failed: {}", e.what());
        }
        catch (...)
        {
            LOG_ERROR("DACP request worker failed with an unknown exception");
        }
    }
}

void DacpRequestWorker::startWaitingRequests()
{
    // Taken under the lock, started outside it, so curl setup never holds the mutex against
    // submit.
    std::vector<std::pair<std::uint64_t, Request>> starting;

    {
        const std::lock_guard lock(mutex);
        for (auto& [id, queue] : queues)
        {
            if (queue.busy || queue.waiting.empty())
                continue;

            // Busy until queueIdle, so a queue never has two requests running.
            queue.busy = true;
            starting.emplace_back(id, std::move(queue.waiting.front()));
            queue.waiting.pop_front();
        }
    }

    for (auto& [id, request] : starting)
        start(id, std::move(request));
}

void DacpRequestWorker::start(std::uint64_t queue, Request request)
{
    auto transfer = std::make_unique<Transfer>();
    transfer->queue = queue;
    transfer->request = std::move(request);
    transfer->easy = curl_easy_init();

    const auto& r = transfer->request;
    auto* easy = transfer->easy;
    const auto header = "Active-Remote: " + r.activeRemote;
    transfer->headers = curl_slist_append(nullptr, header.c_str());

    // Short-circuits: each step runs only if every previous one succeeded.
    const bool configured
        = easy != nullptr && transfer->headers != nullptr
          && curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str()) == CURLE_OK
          && curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK
          && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers) == CURLE_OK
          && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
          && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout.count())) == CURLE_OK
          && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.deadline.count())) == CURLE_OK
          // A sender's remote control is on the local network: never through a proxy, never
          // redirected elsewhere, plain HTTP only.
          && curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK
          && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
          && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK
          && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &stopAfterHead) == CURLE_OK
          && curl_easy_setopt(easy, CURLOPT_HEADERDATA, easy) == CURLE_OK
          && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &refuseBody) == CURLE_OK
          && curl_multi_add_handle(asMulti(multi), easy) == CURLM_OK;

    if (!configured)
    {
        // Taken out before reset, which destroys the request.
        const auto onDone = std::move(transfer->request.onDone);
        const auto url = transfer->request.url;
        transfer.reset();
        // The queue is freed before the completion, so its next request can start next round.
        queueIdle(queue);
        complete(onDone, 0, "Failed to connect to DACP server with: " + url);
        return;
    }

    transfers.emplace(easy, std::move(transfer));
}

void DacpRequestWorker::queueIdle(std::uint64_t queueId)
{
    const std::lock_guard lock(mutex);
    const auto queue = queues.find(queueId);
    if (queue == queues.end())
        return;

    queue->second.busy = false;
    // An empty queue is erased; submit recreates it on demand.
    if (queue->second.waiting.empty())
        queues.erase(queue);
}

bool DacpRequestWorker::finishCompletedTransfers()
{
    bool finished = false;
    int left = 0;

    while (auto* message = curl_multi_info_read(asMulti(multi), &left))
    {
        if (message->msg != CURLMSG_DONE)
            continue;

        const auto found = transfers.find(message->easy_handle);
        if (found == transfers.end())
            continue;

        // Removed from the map and the multi handle before the completion runs.
        auto transfer = std::move(found->second);
        transfers.erase(found);
        curl_multi_remove_handle(asMulti(multi), transfer->easy);

        long status = 0;
        // A transfer aborted by stopAfterHead still has its status; curl's result code is not
        // consulted.
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);

        queueIdle(transfer->queue);

        std::string error;
        // Status 0 means no response head arrived (refused, timed out); any status but 200 or 204,
        // e.g. 403, is reported as wrong.
        if (status == 0)
            error = "Failed to connect to DACP server with: " + transfer->request.url;
        else if (status != 200 && status != 204)
            error = "Wrong status code received";

        complete(transfer->request.onDone, static_cast<int>(status), error);
        finished = true;
    }

    return finished;
}

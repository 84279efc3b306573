/*
 * Runs one accepted TCP connection: public read calls each build a ReadRequest that queueRead
 * hands to the connection's strand. startRead then prepares it (a body mapping, a deadline, a
 * shrunk buffer), and continueRead or readIntoBody loop on async_read_some until the request is
 * met, the head bound is hit or the budget refuses. finishRead either calls the reader or logs why
 * the read failed and ends the connection. Buffer capacity beyond the free allowance is charged to
 * the shared ConnectionBudget through one lazily registered holder. Writes are synchronous on a
 * non-blocking socket, waiting with poll up to one deadline per write.
 */
#include "network/TcpConnection.h"

#include "network/IpAddress.h"
#include "network/PeerLogSummary.h"
#include "qsl-common-cpp/logging/Log.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <new>
#include <string_view>

namespace
{
// Shared by every connection in the process; fetch_add is atomic, so connections built on
// different threads get distinct uids, counting from 0.
std::atomic<int> connectionUidCounter { 0 };

constexpr std::size_t maxWritePiece = 65'536;
// Also the buffer's first reservation, which stays well inside the free allowance, so an idle
// connection charges nothing.
constexpr std::size_t headReadChunk = 4'096;
constexpr std::size_t bodyReadChunk = 65'536;

asio::ip::tcp::endpoint normalised(const asio::ip::tcp::endpoint& endpoint)
{
    return { withoutV4Mapping(endpoint.address()), endpoint.port() };
}
} // namespace

// One pending read. Its kind follows from which fields are set: a bodyCallback reads into `body`,
// an empty delimiter reads `count` bytes into the buffer, and otherwise it reads up to the
// delimiter. dropBody later turns a body read into a discard.
struct TcpConnection::ReadRequest
{
    std::string delimiter; // empty: read `count` bytes
    std::size_t count = 0;
    bool discard = false;       // counted bytes are dropped as they arrive
    BodyCallback bodyCallback;  // set: counted bytes go into `body`, not the buffer
    MappedBuffer body;
    std::size_t filled = 0;     // bytes of `body` read so far
    std::size_t target = 0;     // buffer size that completes a counted read
    std::size_t searchFrom = 0; // where the delimiter search resumes
    ReadCallback callback;
};

TcpConnection::TcpConnection(asio::ip::tcp::socket&& acceptedSocket)
    : TcpConnection(std::move(acceptedSocket), Limits {})
{
}

// The uid is taken before anything can fail. Both timers run on the strand, so their handlers
// never overlap reads, writes or close.
TcpConnection::TcpConnection(asio::ip::tcp::socket&& acceptedSocket, const Limits& connectionLimits)
    : uid(connectionUidCounter.fetch_add(1))
    , limits(connectionLimits)
    , budget(connectionLimits.budget != nullptr ? connectionLimits.budget : ConnectionBudget::process())
    , socket(std::move(acceptedSocket))
    , strand(asio::make_strand(socket.get_executor()))
    , deadline(strand)
    , expiry(strand)
    , readBuffer(std::make_unique<asio::streambuf>())
{
    readBuffer->prepare(headReadChunk);

    // With errors ignored, an endpoint that cannot be read stays the unspecified address with port
    // 0, and the budget counts the connection under that address.
    asio::error_code ignored;
    localEndpoint = normalised(socket.local_endpoint(ignored));
    remoteEndpoint = normalised(socket.remote_endpoint(ignored));
    // Counted as open from here; close() or the destructor gives it back, and the leftBudget
    // exchange makes that happen exactly once.
    budget->connectionOpened(remoteEndpoint.address());
    // Writes wait for the socket with a deadline of their own instead of blocking in send.
    socket.non_blocking(true, ignored);
}

TcpConnection::~TcpConnection()
{
    // Every handler holds a reference, so none is running or can run any more.
    closeSocket();
    budget->removeHolder(budgetHolder);
    // Skipped when close() has already given the place back.
    if (!leftBudget.exchange(true))
        budget->connectionClosed(remoteEndpoint.address());
}

bool TcpConnection::asyncReadUntil(const char* delimiter, std::size_t delimiterLength, ReadCallback&& callback)
{
    // The delimiter is copied, so the caller's characters need not outlive this call.
    auto request = std::make_shared<ReadRequest>();
    request->delimiter.assign(delimiter, delimiterLength);
    request->callback = std::move(callback);
    return queueRead(std::move(request));
}

bool TcpConnection::asyncRead(std::size_t count, ReadCallback&& callback)
{
    auto request = std::make_shared<ReadRequest>();
    request->count = count;
    request->callback = std::move(callback);
    return queueRead(std::move(request));
}

bool TcpConnection::asyncDiscard(std::size_t count, ReadCallback&& callback)
{
    auto request = std::make_shared<ReadRequest>();
    request->count = count;
    request->discard = true;
    request->callback = std::move(callback);
    return queueRead(std::move(request));
}

bool TcpConnection::asyncReadBody(std::size_t count, BodyCallback&& callback)
{
    auto request = std::make_shared<ReadRequest>();
    request->count = count;
    request->bodyCallback = std::move(callback);
    return queueRead(std::move(request));
}

// shared_from_this throws std::bad_weak_ptr when there is no owning shared pointer. dispatch runs
// startRead at once when already on the strand (a reader chaining its next read), otherwise it
// queues it. The result is always true.
bool TcpConnection::queueRead(std::shared_ptr<ReadRequest> request)
{
    asio::dispatch(strand, [self = shared_from_this(), request = std::move(request)] { self->startRead(request); });
    return true;
}

void TcpConnection::startRead(std::shared_ptr<ReadRequest> request)
{
    // Clears the previous read's deadline state; a timer completion still queued for it then sees
    // deadlineArmed false and does nothing.
    deadlineArmed = false;
    timedOut = false;
    if (request->bodyCallback)
    {
        try
        {
            request->body = MappedBuffer(request->count);
        }
        catch (const std::bad_alloc&)
        {
            LOG_WARN("No memory for a body of {} bytes, closing the connection (uid={})", request->count, uid);
            // A body that cannot be mapped ends the connection through end(), so `onDisconnected`
            // runs.
            return end();
        }
        // A count of 0 arms no deadline: readIntoBody finds filled == count and calls back at
        // once.
        if (request->count > 0)
            armDeadline();
    }
    else if (request->delimiter.empty())
    {
        // Bytes already buffered stay in front. With 120 bytes left over and a count of 1,000, the
        // target is 1,120, and the read completes once the buffer holds that many.
        request->target = readBuffer->size() + request->count;
        if (request->count > 0)
            armDeadline();
    }
    else if (chargedBytes > 0)
    {
        // What a large body needed goes back before the connection waits for its next
        // head; but not under a read callback, which may still hold the buffer.
        if (callbackDepth > 0)
        {
            // Posted rather than dispatched, so it runs after the current callback returns and
            // callbackDepth has dropped; the buffer is then replaced only when no reader holds it.
            asio::post(strand, [self = shared_from_this(), request = std::move(request)] { self->startRead(request); });
            return;
        }
        shrinkReadBuffer();
    }
    continueRead(std::move(request));
}

// Before the first charge, `kept` is what addHolder receives; after it, claim tells the budget for
// a holder already registered.
void TcpConnection::keepOverBudget()
{
    asio::dispatch(strand, [self = shared_from_this()] {
        self->kept = true;
        if (self->budgetHolder != 0)
            self->budget->claim(self->budgetHolder);
    });
}

// Each pass first checks whether the bytes buffered already meet the request, and only then grows
// the buffer and reads one more chunk, coming back here from the completion.
void TcpConnection::continueRead(std::shared_ptr<ReadRequest> request)
{
    if (request->bodyCallback && !request->discard)
        return readIntoBody(request);

    const std::string_view buffered(static_cast<const char*>(readBuffer->data().data()), readBuffer->size());
    std::size_t chunk = 0;

    if (request->discard)
    {
        // With a count of 100,000 and 30,000 bytes buffered, 30,000 are dropped, 70,000 remain and
        // the next read takes 65,536.
        const auto dropped = std::min(request->count, buffered.size());
        readBuffer->consume(dropped);
        request->count -= dropped;
        if (request->count == 0)
            return finishRead(request, {});
        chunk = std::min(bodyReadChunk, request->count);
    }
    else if (request->delimiter.empty())
    {
        if (buffered.size() >= request->target)
            return finishRead(request, {});
        chunk = std::min(bodyReadChunk, request->target - buffered.size());
    }
    else
    {
        // A delimiter that only appears past the bound does not complete the head.
        const auto searchable = buffered.substr(0, limits.maxHeadSize);
        if (searchable.find(request->delimiter, request->searchFrom) != std::string_view::npos)
            return finishRead(request, {});
        if (buffered.size() >= limits.maxHeadSize)
        {
            if (PeerLogSummary::process().admit(getRemoteAddress()))
                LOG_WARN("Request head exceeds {} bytes, closing the connection (uid={})", limits.maxHeadSize, uid);
            deadline.cancel();
            deadlineArmed = false;
            return end();
        }
        // The next search goes back by the delimiter's length minus one, so a delimiter split
        // across two reads is still found. With "\r\n\r\n" and 100 bytes buffered, it resumes at
        // 97.
        request->searchFrom = buffered.size() >= request->delimiter.size()
                                  ? buffered.size() - request->delimiter.size() + 1
                                  : 0;
        // An idle connection may wait for its next request as long as it likes; a head that
        // has begun must complete in time.
        if (!buffered.empty() && !deadlineArmed)
            armDeadline();
        // Never reads past the bound: with a bound of 65,536 and 64,000 bytes buffered, the chunk
        // is 1,536.
        chunk = std::min(headReadChunk, limits.maxHeadSize - buffered.size());
    }

    if (!growReadBuffer(chunk))
        return endOverBudget();

    socket.async_read_some(readBuffer->prepare(chunk),
                           asio::bind_executor(strand,
                                               [self = shared_from_this(), request](const asio::error_code& error,
                                                                                    std::size_t transferred) {
                                                   // Bytes that arrived are committed before the error
                                                   // is looked at, so they stay in the buffer.
                                                   self->readBuffer->commit(transferred);
                                                   if (error)
                                                       self->finishRead(request, error);
                                                   else
                                                       self->continueRead(request);
                                               }));
}

// Takes the buffered bytes first, then reads straight into the mapping. With a count of 10,000 and
// 3,000 bytes buffered, 3,000 are copied and the next read asks for up to 7,000.
void TcpConnection::readIntoBody(const std::shared_ptr<ReadRequest>& request)
{
    auto& body = request->body;
    const auto taken = std::min(request->count - request->filled, readBuffer->size());
    if (taken > 0)
    {
        asio::buffer_copy(asio::buffer(body.data() + request->filled, taken), readBuffer->data());
        readBuffer->consume(taken);
        request->filled += taken;
    }
    if (request->filled == request->count)
        return finishRead(request, {});

    // The body's bytes count against the budget as they arrive, as the buffer's would.
    const auto chunk = std::min(bodyReadChunk, request->count - request->filled);
    // Charges the buffer, the body so far and the coming chunk together. A kept connection that
    // finds no room drops the body; any other connection closes.
    if (!chargeForCapacity(readBuffer->capacity() + request->filled + chunk))
        return kept ? dropBody(request) : endOverBudget();

    socket.async_read_some(asio::buffer(body.data() + request->filled, chunk),
                           asio::bind_executor(strand,
                                               [self = shared_from_this(), request](const asio::error_code& error,
                                                                                    std::size_t transferred) {
                                                   // Counted before the error check, so `filled`
                                                   // matches what the mapping holds.
                                                   request->filled += transferred;
                                                   if (error)
                                                       self->finishRead(request, error);
                                                   else
                                                       self->readIntoBody(request);
                                               }));
}

void TcpConnection::endOverBudget()
{
    LOG_WARN("Read buffers of all connections would hold more than {} bytes, closing the connection (uid={})",
             budget->limits.maxBufferedBytes, uid);
    deadline.cancel();
    deadlineArmed = false;
    end();
}

/** The rest of the body is read and dropped as it comes, holding nothing of the budget;
    the reader then gets an empty body. */
void TcpConnection::dropBody(const std::shared_ptr<ReadRequest>& request)
{
    LOG_WARN("Read buffers of all connections would hold more than {} bytes: dropping a body of {} bytes, "
             "the connection stays (uid={})",
             budget->limits.maxBufferedBytes, request->count, uid);
    // Only the unread rest is left to drop. The callback stays set, so finishRead hands it the now
    // empty body.
    request->count -= request->filled;
    request->body = MappedBuffer {};
    request->discard = true;
    // Gives back the body's share: only the buffer stays charged.
    chargeForCapacity(readBuffer->capacity());
    continueRead(request);
}

/** The budget took this connection's bytes for a kept connection's body: on that
    connection's thread, so the end comes on this one's strand. */
void TcpConnection::giveWay()
{
    LOG_WARN("Read buffers of all connections are full: this connection's body gives way to that of a "
             "connection that is kept, closing the connection (uid={})",
             uid);
    // Posted because the budget calls this from another connection's thread. The checks skip a
    // connection that has already ended or been closed by its owner.
    asio::post(strand, [self = shared_from_this()] {
        if (self->reported || self->closedByOwner)
            return;
        self->deadline.cancel();
        self->deadlineArmed = false;
        self->end();
    });
}

void TcpConnection::finishRead(const std::shared_ptr<ReadRequest>& request, const asio::error_code& error)
{
    // The cancelled timer's completion also meets deadlineArmed false, so it cannot cut a later
    // read short.
    if (deadlineArmed)
    {
        deadline.cancel();
        deadlineArmed = false;
    }

    if (!error)
    {
        if (request->bodyCallback)
            chargeForCapacity(readBuffer->capacity()); // the body leaves with its reader

        // callbackDepth tells startRead that the buffer is in use while the reader runs, including
        // a read the reader chains from inside its callback.
        ++callbackDepth;
        try
        {
            if (request->bodyCallback)
                request->bodyCallback(std::move(request->body));
            else
                request->callback(*readBuffer);
            --callbackDepth;
        }
        catch (const std::exception& e)
        {
            // A reader that throws ends the connection; the worker thread goes on serving others.
            --callbackDepth;
            LOG_ERROR("Read handler failed: {} (uid={})", e.what(), uid);
            end();
        }
        return;
    }

    if (closedByOwner)
    {
        // The owner closed the socket (a session ending, the receiver shutting down), which
        // ends the read on purpose: cancelled, or at the end of the stream that the shutdown
        // made, or on the closed descriptor. None of it is an error.
        if (PeerLogSummary::process().admit(getRemoteAddress()))
            LOG_INFO("Read cancelled: the connection was closed ({}, uid={})", error.message(), uid);
        return;
    }
    if (reported)
        return; // ended already (an expiry), which aborted this read

    if (PeerLogSummary::process().admit(getRemoteAddress()))
    {
        if (timedOut)
            LOG_WARN("Peer too slow, closing the connection after {} ms (uid={})", limits.readTimeout.count(), uid);
        else if (error == asio::error::eof || error == asio::error::connection_reset)
            LOG_INFO("Session disconnected: {} (uid={})", error.message(), uid);
        else
            LOG_ERROR("Read error: {}", error.message());
    }
    // Every other failure, including a timeout (which arrives as a cancelled read), ends the
    // connection once.
    end();
}

void TcpConnection::armDeadline()
{
    deadlineArmed = true;
    // The generation lets a completion compare itself with the newest deadline and ignore an older
    // one.
    const auto generation = ++deadlineGeneration;
    deadline.expires_after(limits.readTimeout);
    deadline.async_wait([self = shared_from_this(), generation](const asio::error_code& error) {
        // A completion that was already queued when the read finished must not cut the next
        // read short.
        if (error || !self->deadlineArmed || generation != self->deadlineGeneration)
            return;
        self->timedOut = true;
        asio::error_code ignored;
        // Cancelling the socket completes the pending read with an error; finishRead then sees
        // timedOut and logs it as a slow peer.
        self->socket.cancel(ignored);
    });
}

/** Makes room for `chunk` more bytes, charging the budget first for the capacity the
    buffer may grow to (the vector under it can double), then for what it grew to. */
bool TcpConnection::growReadBuffer(std::size_t chunk)
{
    const auto capacity = readBuffer->capacity();
    const auto needed = readBuffer->size() + chunk;
    // With capacity 4,096, 4,000 bytes held and a chunk of 4,096, 8,096 are needed, so 8,192 is
    // charged before prepare may allocate; then the real capacity is charged.
    const auto mostAfterGrowth = needed <= capacity ? capacity : std::max(2 * capacity, needed);
    if (!chargeForCapacity(mostAfterGrowth))
        return false;
    readBuffer->prepare(chunk);
    return chargeForCapacity(readBuffer->capacity());
}

bool TcpConnection::chargeForCapacity(std::size_t capacity)
{
    // Up to twice maxHeadSize is free. With the default 65,536, a capacity of 200,000 charges
    // 68,928, and any capacity up to 131,072 charges nothing.
    const auto allowance = 2 * limits.maxHeadSize;
    const auto wanted = capacity > allowance ? capacity - allowance : 0;
    if (wanted == chargedBytes)
        return true;
    if (budgetHolder == 0)
    {
        try
        {
            // The holder's callback holds only a weak pointer, so the budget never keeps a
            // connection alive. It is registered once, with the first charge that is not zero.
            budgetHolder = budget->addHolder(
                [weak = weak_from_this()] {
                    if (const auto self = weak.lock())
                        self->giveWay();
                },
                kept);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    // On refusal chargedBytes keeps its old value, so the charge on record stays what the budget
    // holds.
    if (!budget->holdBytes(budgetHolder, wanted))
        return false;
    chargedBytes = wanted;
    return true;
}

void TcpConnection::shrinkReadBuffer()
{
    // Copies the unread bytes into a new buffer of at least headReadChunk and drops the old
    // storage, whose capacity a large body may have grown; the charge then falls to the new
    // capacity.
    auto smaller = std::make_unique<asio::streambuf>();
    const auto kept = readBuffer->size();
    smaller->commit(asio::buffer_copy(smaller->prepare(std::max(kept, headReadChunk)), readBuffer->data()));
    readBuffer = std::move(smaller);
    chargeForCapacity(readBuffer->capacity());
}

void TcpConnection::releaseReadBuffer()
{
    // Posted from end(), so it runs only after any callback holding the buffer has returned;
    // charging 0 gives the connection's whole share back.
    readBuffer = std::make_unique<asio::streambuf>();
    chargeForCapacity(0);
}

void TcpConnection::expireAfter(std::chrono::milliseconds after, std::string reason)
{
    asio::dispatch(strand, [self = shared_from_this(), after, reason = std::move(reason)]() mutable {
        // The generation makes a later call replace an earlier one: the older completion sees a
        // different number and returns.
        const auto generation = ++self->expiryGeneration;
        self->expiry.expires_after(after);
        // A weak pointer, so a waiting expiry does not keep the connection alive; the checks skip
        // a connection already ended or closed by its owner.
        self->expiry.async_wait([weak = std::weak_ptr<TcpConnection>(self), generation,
                                 reason = std::move(reason)](const asio::error_code& error) {
            const auto connection = weak.lock();
            if (error || connection == nullptr || generation != connection->expiryGeneration
                || connection->closedByOwner || connection->reported)
                return;
            if (PeerLogSummary::process().admit(connection->getRemoteAddress()))
                LOG_WARN("Closing the connection: {} (uid={})", reason, connection->uid);
            connection->end();
        });
    });
}

void TcpConnection::cancelExpiry()
{
    asio::dispatch(strand, [self = shared_from_this()] {
        // Bumping the generation also stops a completion that was queued before the cancel took
        // effect.
        ++self->expiryGeneration;
        self->expiry.cancel();
    });
}

void TcpConnection::write(const char* data, std::size_t size)
{
    if (size == 0)
        return;

    // Without an owner, or already on the strand, it writes directly; posting and waiting from the
    // strand itself would never return.
    auto self = weak_from_this().lock();
    if (self == nullptr || strand.running_in_this_thread())
        return writeOnStrand(data, size);

    std::promise<void> done;
    // Capturing `this`, `done` and `data` by reference is sound because the caller waits below
    // until the strand has run it; `self` keeps the connection alive meanwhile.
    asio::post(strand, [this, &done, data, size] {
        writeOnStrand(data, size);
        done.set_value();
    });
    done.get_future().wait();
}

void TcpConnection::writeOnStrand(const char* data, std::size_t size)
{
    // One deadline covers the whole write, not each piece. 200,000 bytes go out as 65,536, 65,536,
    // 65,536 and 3,392.
    const auto deadlineAt = std::chrono::steady_clock::now() + limits.writeTimeout;
    asio::error_code error;
    std::size_t sent = 0;

    while (sent < size)
    {
        const auto piece = std::min(maxWritePiece, size - sent);
        sent += socket.write_some(asio::buffer(data + sent, piece), error);
        if (error == asio::error::would_block || error == asio::error::try_again)
            error = waitUntilWritable(deadlineAt);
        if (error)
            break;
    }

    if (error)
    {
        LOG_INFO("Write error: {}", error.message());
        closeSocket();
    }
}

asio::error_code TcpConnection::waitUntilWritable(std::chrono::steady_clock::time_point deadlineAt)
{
    for (;;)
    {
        // Rounded up, so a sub-millisecond remainder waits 1 ms rather than polling with 0 in a
        // busy loop.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadlineAt - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return asio::error::timed_out;

        pollfd descriptor { socket.native_handle(), POLLOUT, 0 };
        const auto result = ::poll(&descriptor, 1, static_cast<int>(remaining.count()));
        if (result > 0)
            return {}; // writable, or failed: the next write says which
        if (result == 0)
            return asio::error::timed_out;
        // An interrupted poll retries with the time left recomputed; any other failure becomes the
        // result.
        if (errno != EINTR)
            return { errno, asio::error::get_system_category() };
    }
}

void TcpConnection::close()
{
    // Set before anything else, so read completions that arrive from now on are treated as
    // cancelled, not as errors.
    closedByOwner = true;
    // Closed on purpose, it holds no place any more: its owner may be making room.
    if (!leftBudget.exchange(true))
        budget->connectionClosed(remoteEndpoint.address());
    // Without an owning pointer the socket is closed on the calling thread, since nothing can hold
    // a handler.
    if (auto self = weak_from_this().lock())
        asio::dispatch(strand, [self] { self->closeSocket(); });
    else
        closeSocket();
}

void TcpConnection::closeSocket()
{
    asio::error_code ignored;
    // Shutdown before close gives the peer an end of stream. Cancelling the timers makes their
    // handlers complete with an error and return.
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    deadline.cancel();
    expiry.cancel();
}

void TcpConnection::end()
{
    closeSocket();
    // The socket always closes, but `onDisconnected` runs at most once and never after close().
    if (reported || closedByOwner)
        return;
    reported = true;
    // Nothing reads any more; the buffer's memory goes back once no callback holds it.
    asio::post(strand, [self = shared_from_this()] { self->releaseReadBuffer(); });
    if (onDisconnected)
    {
        try
        {
            onDisconnected();
        }
        catch (const std::exception& e)
        {
            LOG_ERROR("Disconnect handler failed: {} (uid={})", e.what(), uid);
        }
    }
}

#pragma once

#include "network/ConnectionBudget.h"
#include "network/MappedBuffer.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

/** One accepted TCP connection on the shared network context. Always owned by a
    std::shared_ptr: a pending read holds a reference, so the connection lives until its
    completion has run.

    Every completion of a connection runs on its own strand, so its callbacks never run
    at the same time, and close() from any thread never races them. Reads are
    asynchronous and bounded: a request head must end within `Limits::maxHeadSize`
    bytes, and a started head or a body must arrive within `Limits::readTimeout`, so a
    peer never holds a network thread, and a stalled one is cut off. A write blocks its
    caller for at most `Limits::writeTimeout`.

    Connections share a `ConnectionBudget`: each one counts as open while it lives, and its
    read buffer may hold twice `Limits::maxHeadSize` on its own; what a body needs beyond
    that comes out of the budget, and goes back once the body has been consumed and the
    next head is read (the buffer then shrinks back); a body read into a mapping of its
    own is charged as it arrives and goes back when its reader takes it. A connection that
    is kept (keepOverBudget) is never closed for the budget: bodies of connections that are
    not kept give way to its body first (those connections close), and when that makes no
    room its body is read and dropped.

    The connection ends when a read fails for any reason other than close(): the peer
    closed or reset it, a deadline passed, the head grew past its bound, the buffer would
    grow past the budget, or the socket failed; and when an expiry set with expireAfter
    passes. It then closes the socket and calls `onDisconnected` once. */
class TcpConnection : public std::enable_shared_from_this<TcpConnection>
{
public:
    struct Limits
    {
        /** Largest request head, delimiter included. */
        std::size_t maxHeadSize = 64 * 1024;
        /** Time for a body, or for a head once its first byte has arrived. */
        std::chrono::milliseconds readTimeout { 10'000 };
        /** Time for one whole write. */
        std::chrono::milliseconds writeTimeout { 5'000 };
        /** Shared with the other connections and the listener; null: the process's. */
        std::shared_ptr<ConnectionBudget> budget = ConnectionBudget::process();
    };

    using ReadCallback = std::function<void(asio::streambuf&)>;
    using BodyCallback = std::function<void(MappedBuffer)>;

    explicit TcpConnection(asio::ip::tcp::socket&& socket);
    TcpConnection(asio::ip::tcp::socket&& socket, const Limits& limits);
    virtual ~TcpConnection();

    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    /** Reads until the buffer holds the delimiter, then calls the callback with the whole
        buffer (which may hold more than the delimiter). Only one read may be pending.
        Throws std::bad_weak_ptr when the connection is not owned by a shared pointer. */
    bool asyncReadUntil(const char* delimiter, std::size_t delimiterLength, ReadCallback&& callback);

    /** Reads `count` more bytes into the buffer, then calls the callback with the whole
        buffer. A count of 0 calls back at once (on the strand). */
    bool asyncRead(std::size_t count, ReadCallback&& callback);

    /** Reads `count` more bytes and drops them as they come, buffered bytes first, so that
        a body nobody uses never occupies memory; then calls the callback with the buffer,
        which holds whatever followed those bytes. Same deadline as asyncRead. */
    bool asyncDiscard(std::size_t count, ReadCallback&& callback);

    /** Reads `count` more bytes, buffered bytes first, into a mapping of their own instead
        of the buffer, and hands them to the callback, which may keep them: a large body
        then never grows the buffer, and its memory goes back to the system as soon as
        its last holder lets go of it. The buffer keeps whatever followed those bytes.
        Same deadline and budget as asyncRead; a kept connection whose body finds no room
        reads it to its end all the same, drops it, and hands the callback an empty one. */
    bool asyncReadBody(std::size_t count, BodyCallback&& callback);

    /** From now on the connection is never closed for want of room in the budget (see
        above): its peer has been taken in, and others' bodies give way to its own. From any
        thread; throws std::bad_weak_ptr when not owned by a shared pointer. */
    void keepOverBudget();

    /** Sends all bytes, in pieces of at most 65,536, blocking the caller until done or
        until the write deadline passes. On failure logs "Write error: {}" and closes the
        socket; the pending or next read then ends the connection. Runs on the strand:
        called from elsewhere it waits for the strand. */
    void write(const char* data, std::size_t size);

    /** Ends the connection after the time given unless cancelExpiry() comes first; the
        reason goes into the log line. From any thread; a later call replaces the expiry. */
    void expireAfter(std::chrono::milliseconds after, std::string reason);
    void cancelExpiry();

    /** Shuts the socket down and closes it, from any thread. A pending read ends without
        its callback and without `onDisconnected` (the caller knows), logged as cancelled,
        not as an error. From then on the connection no longer counts as open in the
        budget, so that an owner making room can take a newcomer at once. */
    void close();

    /** Endpoints as they were at accept time; an IPv4 peer on the dual-stack listener is
        given as its IPv4 address. Unknown endpoints are the unspecified address and port
        0. These never fail, even after the socket is closed. */
    asio::ip::address getLocalAddress() const { return localEndpoint.address(); }
    asio::ip::address getRemoteAddress() const { return remoteEndpoint.address(); }
    unsigned short getLocalPort() const { return localEndpoint.port(); }
    unsigned short getRemotePort() const { return remoteEndpoint.port(); }

    /** Called on the strand, once, when the connection ends other than by close(). Set it
        before the first read. */
    std::function<void()> onDisconnected;

    const int uid;

private:
    using Strand = asio::strand<asio::any_io_executor>;

    struct ReadRequest;

    bool queueRead(std::shared_ptr<ReadRequest> request);
    void startRead(std::shared_ptr<ReadRequest> request);
    void continueRead(std::shared_ptr<ReadRequest> request);
    void finishRead(const std::shared_ptr<ReadRequest>& request, const asio::error_code& error);
    void armDeadline();
    bool growReadBuffer(std::size_t chunk);
    void readIntoBody(const std::shared_ptr<ReadRequest>& request);
    void endOverBudget();
    void dropBody(const std::shared_ptr<ReadRequest>& request);
    void giveWay();
    bool chargeForCapacity(std::size_t capacity);
    void shrinkReadBuffer();
    void releaseReadBuffer();
    void writeOnStrand(const char* data, std::size_t size);
    void closeSocket();
    void end();
    asio::error_code waitUntilWritable(std::chrono::steady_clock::time_point deadlineAt);

    const Limits limits;
    const std::shared_ptr<ConnectionBudget> budget;
    asio::ip::tcp::socket socket;
    Strand strand;
    asio::steady_timer deadline;
    asio::steady_timer expiry;
    std::unique_ptr<asio::streambuf> readBuffer; // replaced when it shrinks
    asio::ip::tcp::endpoint localEndpoint;
    asio::ip::tcp::endpoint remoteEndpoint;

    std::atomic<bool> closedByOwner { false };
    std::atomic<bool> leftBudget { false }; // counted as open until closed or destroyed
    // Touched on the strand only.
    bool reported = false;
    bool deadlineArmed = false;
    bool timedOut = false;
    unsigned int deadlineGeneration = 0;
    unsigned int expiryGeneration = 0;
    int callbackDepth = 0;        // read callbacks running, which hold the buffer
    std::size_t chargedBytes = 0; // taken from the budget for the buffer's capacity
    ConnectionBudget::Holder budgetHolder = 0; // registered with the first charge
    bool kept = false;
};

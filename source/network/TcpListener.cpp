/*
 * Drives the listener's accept loop on the io_context. startAcceptingAsync opens a dual-stack
 * acceptor, or an IPv4 one where the address family is missing, and arms one accept. Each
 * completion re-arms the next while the listener is set and the generation matches. All of this
 * shares one State held by shared_ptr, so queued handlers keep the acceptor and timer alive after
 * the listener is gone. Each accepted socket passes the peer-share check and the overall cap
 * before onAccept gets it, and a refused socket is closed while accepting goes on.
 */
#include "network/TcpListener.h"

#include "network/IpAddress.h"
#include "network/PeerLogSummary.h"
#include "qsl-common-cpp/logging/Log.h"

#include <cerrno>
#include <mutex>
#include <set>

namespace
{
/** Errors that say nothing about the listening socket itself: accepting goes on after a
    pause (exhausted descriptors or memory) or at once (a peer gone before it was taken). */
bool isTransient(const asio::error_code& error)
{
    // Only system-category codes are matched, so an error from any other category is never
    // transient and ends the chain in acceptCompleted.
    if (error.category() != asio::error::get_system_category())
        return false;
    switch (error.value())
    {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
            return true;
        default:
            return false;
    }
}

/** Bounds the memory of peers refused at their share (many addresses, one host). */
constexpr std::size_t maxPeersRemembered = 256;

// Wraps onBudgetFull so that a throw counts as no room made: the socket is refused and the
// exception never leaves the completion handler for io_context::run.
bool makesRoom(const std::function<bool(const asio::ip::address&)>& onBudgetFull, const asio::ip::address& peer)
{
    try
    {
        return onBudgetFull(peer);
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("Making room for a connection failed: {}", e.what());
        return false;
    }
}
} // namespace

/** What pending operations keep alive: the acceptor outlives every queued completion, and
    the completions reach the listener only under `mutex` while `listener` is set. */
struct TcpListener::State
{
    // A null budget falls back to the process-wide ConnectionBudget, so `budget` is never null in
    // the handlers.
    State(asio::io_context& context, std::chrono::milliseconds delay, std::shared_ptr<ConnectionBudget> sharedBudget)
        : acceptor(context)
        , retryTimer(context)
        , retryDelay(delay)
        , budget(sharedBudget != nullptr ? std::move(sharedBudget) : ConnectionBudget::process())
    {
    }

    // Recursive because acceptCompleted holds it while calling onAccept, which may call stop or
    // startAcceptingAsync on the same thread.
    std::recursive_mutex mutex;
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    const std::chrono::milliseconds retryDelay;
    const std::shared_ptr<ConnectionBudget> budget;
    TcpListener* listener = nullptr; // set while accepting
    std::uint64_t generation = 0;    // a new one per start, so old completions stay out
    bool transientErrorLogged = false;
    bool connectionCapLogged = false; // once each time the cap is reached
    // Peers already logged as refused at their share, kept to at most maxPeersRemembered entries.
    std::set<asio::ip::address> peersAtShareLogged;
};

TcpListener::TcpListener(asio::io_context& context, std::chrono::milliseconds retryDelay,
                         std::shared_ptr<ConnectionBudget> budget)
    : state(std::make_shared<State>(context, retryDelay, std::move(budget)))
{
}

TcpListener::~TcpListener()
{
    stop();
}

bool TcpListener::startAcceptingAsync(unsigned short port)
{
    std::lock_guard lock(state->mutex);
    if (state->acceptor.is_open())
        return false;

    bool familyUnavailable = false;
    bool listening = openAndListen({ asio::ip::address_v6::any(), port }, familyUnavailable);
    // Falls back only when the open or bind failure was classed as a missing address family; other
    // failures, such as a port in use, end the start.
    if (!listening && familyUnavailable)
    {
        asio::error_code ignored;
        // After a failed bind the acceptor is still open, and opening it again for IPv4 would
        // fail, so it is closed first.
        state->acceptor.close(ignored);
        LOG_INFO("IPv6 is not available, listening on IPv4 only");
        listening = openAndListen({ asio::ip::address_v4::any(), port }, familyUnavailable);
    }
    if (!listening)
        return false;

    // Set before arming so the first completion passes its listener check; the incremented
    // generation makes completions armed by an earlier start drop out.
    state->listener = this;
    state->transientErrorLogged = false;
    asyncAccept(state, ++state->generation);
    return true;
}

bool TcpListener::openAndListen(const asio::ip::tcp::endpoint& endpoint, bool& familyUnavailable)
{
    auto& acceptor = state->acceptor;
    asio::error_code error;

    familyUnavailable = false;
    acceptor.open(endpoint.protocol(), error);
    if (error)
    {
        familyUnavailable = isAddressFamilyUnavailable(error);
        LOG_ERROR("Failed to open: {}", error.message());
        return false;
    }
    // Turning v6_only off lets the [::] socket take IPv4 connections too.
    if (endpoint.protocol() == asio::ip::tcp::v6())
        acceptor.set_option(asio::ip::v6_only(false), error);
    if (!error)
        acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    if (error)
    {
        LOG_ERROR("Failed to set socket option: {}", error.message());
        return false;
    }

    acceptor.bind(endpoint, error);
    if (error)
    {
        familyUnavailable = isAddressFamilyUnavailable(error);
        LOG_ERROR("Failed to bind: {}", error.message());
        return false;
    }

    acceptor.listen(128, error);
    if (error)
    {
        LOG_ERROR("Failed to listen: {}", error.message());
        return false;
    }
    return true;
}

void TcpListener::stop()
{
    std::lock_guard lock(state->mutex);
    // Holding the mutex waits for a running completion and its onAccept; clearing `listener` makes
    // every later completion stop without re-arming.
    state->listener = nullptr;
    if (state->acceptor.is_open())
        LOG_INFO("TcpListener stopped accepting");
    asio::error_code ignored;
    // Cancelled handlers complete with operation_aborted, which both handlers drop without
    // logging.
    state->retryTimer.cancel();
    state->acceptor.cancel(ignored);
    state->acceptor.close(ignored);
}

unsigned short TcpListener::getPort()
{
    std::lock_guard lock(state->mutex);
    asio::error_code error;
    const auto endpoint = state->acceptor.local_endpoint(error);
    // local_endpoint fails on a closed acceptor, giving 0; after binding port 0 this reports the
    // port the system chose.
    return error ? 0 : endpoint.port();
}

void TcpListener::asyncAccept(const std::shared_ptr<State>& state, std::uint64_t generation)
{
    // The handler copies the shared_ptr, so State lives until the completion runs even if the
    // listener is destroyed meanwhile.
    state->acceptor.async_accept([state, generation](const asio::error_code& error, asio::ip::tcp::socket socket) {
        acceptCompleted(state, generation, error, std::move(socket));
    });
}

void TcpListener::acceptCompleted(const std::shared_ptr<State>& state,
                                  std::uint64_t generation,
                                  const asio::error_code& error,
                                  asio::ip::tcp::socket socket)
{
    std::lock_guard lock(state->mutex);

    // Cancelled by stop, which said so: a handler that may run as late as process exit
    // does not log.
    if (error == asio::error::operation_aborted)
        return;
    // Stopped (and perhaps started again) since this accept was armed.
    if (state->listener == nullptr || generation != state->generation)
        return;

    // A streak of transient errors logs one warning; the flag is cleared by the next successful
    // accept or a new start.
    if (isTransient(error))
    {
        if (!state->transientErrorLogged)
            LOG_WARN("Accept error: {}; accepting again shortly", error.message());
        state->transientErrorLogged = true;
        // A vanished peer says nothing about resources, so the accept is re-armed without waiting.
        if (error == asio::error::connection_aborted)
            return asyncAccept(state, generation);
        // Example: with the default 250 ms delay, repeated EMFILE errors retry about four times a
        // second instead of spinning.
        state->retryTimer.expires_after(state->retryDelay);
        state->retryTimer.async_wait([state, generation](const asio::error_code& timerError) {
            std::lock_guard retryLock(state->mutex);
            if (!timerError && state->listener != nullptr && generation == state->generation)
                asyncAccept(state, generation);
        });
        return;
    }
    // Any other error ends the chain here: nothing re-arms it until stop and a new start.
    if (error)
    {
        LOG_ERROR("Accept error: {}", error.message());
        return;
    }

    state->transientErrorLogged = false;
    asio::error_code endpointError;
    const auto peer = withoutV4Mapping(socket.remote_endpoint(endpointError).address());
    if (!state->budget->peerHasRoom(peer))
    {
        // Said once until that peer gets a connection in again: a peer that reconnects at
        // once must not flood the log.
        if (state->peersAtShareLogged.size() >= maxPeersRemembered)
            state->peersAtShareLogged.clear();
        // insert runs first, so a peer is remembered even when the summary declines; the 257th
        // distinct refused peer empties the set, and each may be logged once more.
        if (state->peersAtShareLogged.insert(peer).second && PeerLogSummary::process().admit(peer))
            LOG_WARN("Refusing connections from {}: it holds {}, its share", peer.to_string(),
                     state->budget->getOpenConnections(peer));
        asio::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        return asyncAccept(state, generation);
    }
    const auto& listener = *state->listener;
    // onBudgetFull is asked only when the total budget is full and the peer's share passed;
    // without the callback the socket is refused.
    if (!state->budget->hasRoomForConnection() && !(listener.onBudgetFull && makesRoom(listener.onBudgetFull, peer)))
    {
        if (!state->connectionCapLogged && PeerLogSummary::process().admit(peer))
        {
            asio::error_code ignored;
            LOG_WARN("Refusing connections: {} are open, the most allowed (first refused: {})",
                     state->budget->getOpenConnections(),
                     withoutV4Mapping(socket.remote_endpoint(ignored).address()).to_string());
        }
        // Set even when the summary suppressed the line, so at most one warning until a connection
        // is accepted again.
        state->connectionCapLogged = true;
        asio::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        return asyncAccept(state, generation);
    }
    // A successful accept ends the cap streak and forgets the peer, so its next refusal at its
    // share is logged again.
    state->connectionCapLogged = false;
    state->peersAtShareLogged.erase(peer);
    // Without onAccept the socket is destroyed at the end of this function, closing it.
    if (auto& onAccept = state->listener->onAccept)
    {
        try
        {
            onAccept(std::move(socket));
        }
        catch (const std::exception& e)
        {
            LOG_ERROR("Accepted connection dropped: {}", e.what());
        }
    }
    // onAccept may have stopped the listener.
    if (state->listener != nullptr && generation == state->generation)
        asyncAccept(state, generation);
}

#pragma once

#include "network/ConnectionBudget.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

/** Accepts TCP connections on one port, dual-stack on [::] (IPv4 alone where IPv6 is not
    available), and hands every accepted socket to `onAccept` on a network thread,
    re-arming until stopped. Running out of descriptors or buffers does not end accepting:
    the accept is tried again after `retryDelay`. A socket from a peer that holds its share
    of the connection budget is closed at once; so is one that finds the budget full, unless
    `onBudgetFull` lets go of another connection for it.

    `stop` and the destructor wait for an `onAccept` call that is running, and no call
    starts after they return. */
class TcpListener
{
public:
    explicit TcpListener(asio::io_context& context,
                         std::chrono::milliseconds retryDelay = std::chrono::milliseconds(250),
                         std::shared_ptr<ConnectionBudget> budget = ConnectionBudget::process());
    virtual ~TcpListener();

    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    /** Opens, binds and listens on `port` (0: the system chooses), then arms the first
        accept. False when already open or when opening, binding or listening failed. */
    bool startAcceptingAsync(unsigned short port);

    /** Cancels the pending accept and closes the acceptor. */
    void stop();

    /** The local port, 0 when not bound. */
    unsigned short getPort();

    /** Receives every accepted socket; without it the socket is closed at once. Set it
        before starting. Runs on a network thread; it may call stop(). */
    std::function<void(asio::ip::tcp::socket)> onAccept;

    /** Asked, when a socket from the peer given arrives while the budget is full, to close
        a connection that matters less than the newcomer; true: one was let go, and the
        socket is accepted. Set it before starting. Runs on a network thread. */
    std::function<bool(const asio::ip::address& peer)> onBudgetFull;

private:
    struct State;

    static void asyncAccept(const std::shared_ptr<State>& state, std::uint64_t generation);
    static void acceptCompleted(const std::shared_ptr<State>& state,
                                std::uint64_t generation,
                                const asio::error_code& error,
                                asio::ip::tcp::socket socket);
    bool openAndListen(const asio::ip::tcp::endpoint& endpoint, bool& familyUnavailable);

    std::shared_ptr<State> state;
};

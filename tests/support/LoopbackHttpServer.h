#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::test
{
/** A small HTTP/1.1 server on 127.0.0.1, on a thread of its own, that stands in for a peer's
    web service. It reads each request head up to its empty line (a body is not read),
    records it, and answers with the status and header lines it is told and no body, closing
    the connection unless told to keep it; or, while holding, keeps the request unanswered until answerHeld or its
    destruction. */
class LoopbackHttpServer
{
public:
    struct Request
    {
        std::string method;
        std::string target;
        /** Header names as sent; a repeated name keeps its last value. */
        std::map<std::string, std::string> headers;

        std::string header(const std::string& name) const;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    unsigned short port() const { return boundPort; }

    /** The status and header lines ("Name: value\r\n" each) of answers from now on; 200
        with "Content-Length: 0" at first. */
    void respondWith(int status, const std::string& headerLines = "Content-Length: 0\r\n");

    /** While true, a connection stays open after its answer (the server never closes it). */
    void keepConnectionsOpen(bool keep) { keepingOpen = keep; }

    /** While true, requests that arrive are held unanswered. */
    void holdRequests(bool hold) { holding = hold; }

    /** Answers every request held so far with the current status. */
    void answerHeld();

    std::vector<Request> requests() const;
    std::vector<std::string> targets() const;
    std::size_t heldCount() const;
    /** The most connections that were open at one time. */
    std::size_t maxOpenConnections() const;

    /** Waits (running the message loop when called on it) until `count` requests arrived. */
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Connection;
    struct ConnectionCounts
    {
        std::atomic<std::size_t> open { 0 };
        std::atomic<std::size_t> most { 0 };
    };

    void accept();
    void read(const std::shared_ptr<Connection>& connection);
    void answer(const std::shared_ptr<Connection>& connection);

    asio::io_context context;
    asio::ip::tcp::acceptor acceptor;
    unsigned short boundPort = 0;
    std::atomic<bool> keepingOpen { false };
    std::atomic<bool> holding { false };

    mutable std::mutex mutex;
    std::vector<Request> received;
    std::vector<std::shared_ptr<Connection>> held;
    std::vector<std::shared_ptr<Connection>> kept;
    int answerStatus = 200;
    std::string answerHeaders = "Content-Length: 0\r\n";
    std::shared_ptr<ConnectionCounts> counts { std::make_shared<ConnectionCounts>() };

    std::thread thread;
};
} // namespace tandrel::test

/*
 * Runs an asio HTTP responder whose accept, read and write handlers all execute on the one
 * io_context thread started in the constructor. Each accepted socket becomes a shared Connection
 * kept alive by its pending handlers; the mutex guards the recorded requests, the held and kept
 * lists and the answer to send, since tests call in from their own thread. A connection ends after
 * its answer, waits in held until answerHeld, or stays in kept.
 */
#include "support/LoopbackHttpServer.h"

#include "support/MessagePump.h"

#include <sstream>

namespace tandrel::test
{
struct LoopbackHttpServer::Connection
{
    // The counts are shared: handlers that the stopped context still holds may end a
    // connection after the server's other members have gone.
    Connection(std::shared_ptr<ConnectionCounts> c, asio::ip::tcp::socket s) : counts(std::move(c)), socket(std::move(s))
    {
        // Raises most to at least the new open count without a lock; if another connection changed
        // most in between, compare_exchange_weak reloads it and the loop retries. Opening a third
        // connection while two are open takes most from 2 to 3.
        const auto open = ++counts->open;
        auto most = counts->most.load();
        while (open > most && !counts->most.compare_exchange_weak(most, open))
        {
        }
    }

    ~Connection() { --counts->open; }

    std::shared_ptr<ConnectionCounts> counts;
    asio::ip::tcp::socket socket;
    // The 64 KiB limit bounds the head: async_read_until fails once this much arrives without an
    // empty line.
    asio::streambuf buffer { 64 * 1024 };
    std::string response;
};

namespace
{
LoopbackHttpServer::Request parseHead(const std::string& head)
{
    LoopbackHttpServer::Request request;
    std::istringstream lines(head);
    std::string line;

    if (std::getline(lines, line))
    {
        std::istringstream words(line);
        words >> request.method >> request.target;
    }

    while (std::getline(lines, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;

        auto value = line.substr(colon + 1);
        // Only leading spaces are stripped; a line without a colon is skipped, and names keep
        // their case, so header lookups must match it exactly.
        value.erase(0, value.find_first_not_of(' '));
        request.headers[line.substr(0, colon)] = value;
    }

    return request;
}

const char* reasonOf(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 204: return "No Content";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}
} // namespace

std::string LoopbackHttpServer::Request::header(const std::string& name) const
{
    const auto found = headers.find(name);
    return found != headers.end() ? found->second : std::string();
}

LoopbackHttpServer::LoopbackHttpServer() : acceptor(context, { asio::ip::address_v4::loopback(), 0 })
{
    boundPort = acceptor.local_endpoint().port();
    accept();
    thread = std::thread([this] { context.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Stopping first means no handler runs while the lists are emptied; the lock is declared after
    // closing, so it is released before closing is destroyed and the sockets close outside it.
    context.stop();
    thread.join();

    std::vector<std::shared_ptr<Connection>> closing;
    const std::lock_guard lock(mutex);
    closing.swap(held);
    closing.insert(closing.end(), kept.begin(), kept.end());
    kept.clear();
}

void LoopbackHttpServer::accept()
{
    acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error)
            return;

        read(std::make_shared<Connection>(counts, std::move(socket)));
        // Accepting continues only after a success; after an error no further accept is posted.
        accept();
    });
}

void LoopbackHttpServer::read(const std::shared_ptr<Connection>& connection)
{
    asio::async_read_until(connection->socket, connection->buffer, "\r\n\r\n",
                           [this, connection](const asio::error_code& error, std::size_t size) {
                               if (error)
                                   return;

                               // size counts up to and including the empty line; bytes the read
                               // pulled in past it stay in the buffer and are never read.
                               const std::string head(asio::buffers_begin(connection->buffer.data()),
                                                      asio::buffers_begin(connection->buffer.data())
                                                          + static_cast<std::ptrdiff_t>(size));
                               {
                                   const std::lock_guard lock(mutex);
                                   received.push_back(parseHead(head));
                                   if (holding)
                                   {
                                       held.push_back(connection);
                                       return;
                                   }
                               }
                               answer(connection);
                           });
}

void LoopbackHttpServer::respondWith(int status, const std::string& headerLines)
{
    const std::lock_guard lock(mutex);
    answerStatus = status;
    answerHeaders = headerLines;
}

void LoopbackHttpServer::answer(const std::shared_ptr<Connection>& connection)
{
    {
        const std::lock_guard lock(mutex);
        connection->response = "HTTP/1.1 " + std::to_string(answerStatus) + " " + reasonOf(answerStatus) + "\r\n"
                               + answerHeaders + "\r\n";
        if (keepingOpen)
            kept.push_back(connection);
    }

    asio::async_write(connection->socket, asio::buffer(connection->response),
                      [this, connection](const asio::error_code&, std::size_t) {
                          // keepingOpen is read when the write completes, not when the answer was
                          // queued; a kept connection survives this handler through the kept list.
                          if (keepingOpen)
                              return;
                          asio::error_code ignored;
                          connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                      });
}

void LoopbackHttpServer::answerHeld()
{
    // Posted to the io_context thread so answers are built and written there like all other socket
    // work; held is swapped out under the lock because answer takes the same lock itself.
    asio::post(context, [this] {
        std::vector<std::shared_ptr<Connection>> answering;
        {
            const std::lock_guard lock(mutex);
            answering.swap(held);
        }
        for (const auto& connection : answering)
            answer(connection);
    });
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    const std::lock_guard lock(mutex);
    return received;
}

std::vector<std::string> LoopbackHttpServer::targets() const
{
    std::vector<std::string> result;
    for (const auto& request : requests())
        result.push_back(request.target);
    return result;
}

std::size_t LoopbackHttpServer::heldCount() const
{
    const std::lock_guard lock(mutex);
    return held.size();
}

std::size_t LoopbackHttpServer::maxOpenConnections() const
{
    return counts->most;
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    // Polls through pumpUntil, each check copying the request list under the lock.
    return pumpUntil([&] { return requests().size() >= count; }, timeout);
}
} // namespace tandrel::test

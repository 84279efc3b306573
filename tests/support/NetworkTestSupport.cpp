/*
 * Gives network tests a per-test view of a process-wide log capture, plus small blocking socket
 * helpers. NetworkLog remembers how many captured lines existed when it was made, and it counts,
 * lists or waits for (by pumping messages) only the later lines. connectClient sets a two-second
 * receive timeout, which readExactly and peerClosed rely on to return instead of hanging.
 */
#include "support/NetworkTestSupport.h"

#include "support/MessagePump.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstddef>

namespace tandrel::test
{
NetworkLog::NetworkLog() : start(capture().lines().size())
{
}

LogCapture& NetworkLog::capture()
{
    // A function-local static, made on first use and kept until the process exits.
    static LogCapture instance;
    return instance;
}

std::size_t NetworkLog::count(const std::string& text) const
{
    std::size_t n = 0;
    for (const auto& line : lines())
        if (line.message.find(text) != std::string::npos)
            ++n;
    return n;
}

std::vector<LogCapture::Line> NetworkLog::lines() const
{
    auto lines = capture().lines();
    // std::min keeps the erase within the captured lines when there are fewer of them than start.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(start, lines.size())));
    return lines;
}

bool NetworkLog::waitFor(const std::string& text, std::chrono::milliseconds timeout) const
{
    return pumpUntil([&] { return contains(text); }, timeout);
}

bool hasIpv6Loopback()
{
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context);
    asio::error_code error;
    acceptor.open(asio::ip::tcp::v6(), error);
    // Binding port 0 on ::1 checks that the loopback address itself is usable, not just that IPv6
    // sockets open.
    if (!error)
        acceptor.bind({ asio::ip::address_v6::loopback(), 0 }, error);
    return !error;
}

asio::ip::tcp::socket connectClient(asio::io_context& context, const asio::ip::address& address, unsigned short port)
{
    asio::ip::tcp::socket socket(context);
    socket.connect({ address, port });
    timeval timeout { 2, 0 };
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return socket;
}

std::string readExactly(asio::ip::tcp::socket& socket, std::size_t size)
{
    std::string data(size, '\0');
    asio::error_code error;
    const auto received = asio::read(socket, asio::buffer(data), error);
    // asio::read stops early on an error such as the timeout or end of stream; the resize trims
    // the zero padding to the bytes that arrived.
    data.resize(received);
    return data;
}

bool peerClosed(asio::ip::tcp::socket& socket)
{
    char byte;
    asio::error_code error;
    // Reads continue until end of stream, a reset or the timeout; any data the peer still sends is
    // discarded.
    for (;;)
    {
        socket.read_some(asio::buffer(&byte, 1), error);
        if (error == asio::error::eof || error == asio::error::connection_reset)
            return true;
        if (error)
            return false; // timed out
    }
}
} // namespace tandrel::test

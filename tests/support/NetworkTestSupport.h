#pragma once

#include "support/LogCapture.h"

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tandrel::test
{
/** Log lines of one test in a process whose network workers log at any moment. The
    capture behind it is made once per process, before the shared network context, so it
    outlives every worker: replacing the default logger while a worker logs would race.
    Counts only lines written after this object was made. */
class NetworkLog
{
public:
    NetworkLog();

    std::size_t count(const std::string& text) const;
    /** The lines written since this object was made. */
    std::vector<LogCapture::Line> lines() const;
    bool contains(const std::string& text) const { return count(text) > 0; }
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

private:
    static LogCapture& capture();
    std::size_t start;
};

/** Whether the host can talk IPv6 on loopback. */
bool hasIpv6Loopback();

/** A blocking client socket on `context`, connected to address:port, whose reads give up
    after two seconds so that a failing test does not hang. */
asio::ip::tcp::socket connectClient(asio::io_context& context, const asio::ip::address& address, unsigned short port);

/** Reads exactly `size` bytes (fewer when the peer closes or the read times out). */
std::string readExactly(asio::ip::tcp::socket& socket, std::size_t size);

/** True when the peer closed the connection (end of stream or reset) within two seconds. */
bool peerClosed(asio::ip::tcp::socket& socket);
} // namespace tandrel::test

#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

/** What the TCP connections that share it may hold together: how many are open at once,
    and how many bytes their read buffers hold beyond the allowance each has for a request
    head. A listener refuses connections while the budget has none left; a connection whose
    buffer would grow past the budget is closed. Thread-safe. */
class ConnectionBudget
{
public:
    struct Limits
    {
        std::size_t maxConnections = 64;
        std::size_t maxBufferedBytes = 64 * 1024 * 1024;
    };

    explicit ConnectionBudget(const Limits& limits);

    ConnectionBudget(const ConnectionBudget&) = delete;
    ConnectionBudget& operator=(const ConnectionBudget&) = delete;

    /** The budget that connections and listeners share unless they are given another. */
    static const std::shared_ptr<ConnectionBudget>& process();

    void connectionOpened() noexcept;
    void connectionClosed() noexcept;
    bool hasRoomForConnection() const noexcept;
    std::size_t getOpenConnections() const noexcept { return openConnections.load(); }

    /** Takes the bytes when they fit, all or nothing. */
    bool reserveBytes(std::size_t bytes) noexcept;
    void releaseBytes(std::size_t bytes) noexcept;
    std::size_t getBufferedBytes() const noexcept { return bufferedBytes.load(); }
    /** The most that was ever reserved at once. */
    std::size_t getPeakBufferedBytes() const noexcept { return peakBufferedBytes.load(); }

    const Limits limits;

private:
    std::atomic<std::size_t> openConnections { 0 };
    std::atomic<std::size_t> bufferedBytes { 0 };
    std::atomic<std::size_t> peakBufferedBytes { 0 };
};

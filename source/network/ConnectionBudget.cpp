#include "network/ConnectionBudget.h"

ConnectionBudget::ConnectionBudget(const Limits& budgetLimits) : limits(budgetLimits)
{
}

const std::shared_ptr<ConnectionBudget>& ConnectionBudget::process()
{
    static const auto instance = std::make_shared<ConnectionBudget>(Limits {});
    return instance;
}

void ConnectionBudget::connectionOpened(const asio::ip::address& peer)
{
    {
        std::lock_guard lock(peersMutex);
        ++openByPeer[peer];
    }
    ++openConnections;
}

void ConnectionBudget::connectionClosed(const asio::ip::address& peer) noexcept
{
    {
        std::lock_guard lock(peersMutex);
        const auto it = openByPeer.find(peer);
        if (it != openByPeer.end() && --it->second == 0)
            openByPeer.erase(it);
    }
    --openConnections;
}

bool ConnectionBudget::hasRoomForConnection() const noexcept
{
    return openConnections.load() < limits.maxConnections;
}

bool ConnectionBudget::peerHasRoom(const asio::ip::address& peer) const
{
    return getOpenConnections(peer) < limits.maxConnectionsPerPeer;
}

std::size_t ConnectionBudget::getOpenConnections(const asio::ip::address& peer) const
{
    std::lock_guard lock(peersMutex);
    const auto it = openByPeer.find(peer);
    return it != openByPeer.end() ? it->second : 0;
}

bool ConnectionBudget::reserveBytes(std::size_t bytes) noexcept
{
    auto held = bufferedBytes.load();
    do
    {
        if (bytes > limits.maxBufferedBytes - held)
            return false;
    } while (!bufferedBytes.compare_exchange_weak(held, held + bytes));

    const auto now = held + bytes;
    auto peak = peakBufferedBytes.load();
    while (now > peak && !peakBufferedBytes.compare_exchange_weak(peak, now))
    {
    }
    return true;
}

void ConnectionBudget::releaseBytes(std::size_t bytes) noexcept
{
    bufferedBytes -= bytes;
}

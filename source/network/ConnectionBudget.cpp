#include "network/ConnectionBudget.h"

#include <algorithm>
#include <tuple>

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

std::uint64_t ConnectionBudget::addOfferSource(OfferSource source)
{
    std::lock_guard lock(roomMutex);
    const auto key = nextSourceKey++;
    offerSources.emplace(key, std::move(source));
    return key;
}

void ConnectionBudget::removeOfferSource(std::uint64_t key)
{
    std::lock_guard lock(roomMutex);
    offerSources.erase(key);
}

std::optional<ConnectionBudget::Offer> ConnectionBudget::makeRoom()
{
    // Sources and their offers stay valid while the lock is held: an owner that goes
    // removes its source first, which waits for this.
    std::lock_guard lock(roomMutex);
    std::optional<Offer> lastLetGo;
    while (!hasRoomForConnection())
    {
        std::vector<Offer> offers;
        for (const auto& [key, source] : offerSources)
            source(offers);
        auto letGo = letGoFirst(std::move(offers));
        if (!letGo)
            break;
        lastLetGo = std::move(letGo);
    }
    return hasRoomForConnection() ? lastLetGo : std::nullopt;
}

std::optional<ConnectionBudget::Offer> ConnectionBudget::letGoFirst(std::vector<Offer> offers) const
{
    std::map<asio::ip::address, std::size_t> held;
    for (const auto& offer : offers)
        held.emplace(offer.peer, 0);
    {
        std::lock_guard lock(peersMutex);
        for (auto& [peer, count] : held)
            if (const auto it = openByPeer.find(peer); it != openByPeer.end())
                count = it->second;
    }
    const auto rank = [&held](const Offer& offer) {
        // The most connections first: negated, so that the smallest rank gives way first.
        return std::tuple(-static_cast<std::int64_t>(held[offer.peer]), offer.precedence, offer.idleSince);
    };
    std::stable_sort(offers.begin(), offers.end(),
                     [&rank](const Offer& a, const Offer& b) { return rank(a) < rank(b); });
    for (auto& offer : offers)
        if (offer.letGo && offer.letGo())
            return std::move(offer);
    return std::nullopt;
}

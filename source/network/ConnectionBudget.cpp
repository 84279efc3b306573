/*
 * Keeps three shared tallies, each under its own lock: open connections (an atomic total plus a
 * per-address map under peersMutex), reserved buffer bytes per holder under holdingsMutex, and the
 * registered offer sources under roomMutex. holdBytes is the one path that takes bytes from
 * others. A claimed holder's rise may mark unclaimed holders as having given way, and their
 * giveWay callbacks then run after the lock is released. makeRoom, under roomMutex, gathers offers
 * from every source and lets go the one letGoFirst ranks first, repeating until the open count
 * falls below the limit.
 */
#include "network/ConnectionBudget.h"

#include <algorithm>
#include <new>
#include <tuple>
#include <vector>

ConnectionBudget::ConnectionBudget(const Limits& budgetLimits) : limits(budgetLimits)
{
}

const std::shared_ptr<ConnectionBudget>& ConnectionBudget::process()
{
    // A function-local static, made thread-safely on the first call with the default Limits.
    static const auto instance = std::make_shared<ConnectionBudget>(Limits {});
    return instance;
}

void ConnectionBudget::connectionOpened(const asio::ip::address& peer)
{
    {
        std::lock_guard lock(peersMutex);
        // operator[] inserts a zero count for a new address before it is incremented.
        ++openByPeer[peer];
    }
    // The total is atomic and kept outside the peer lock, so hasRoomForConnection reads it without
    // locking.
    ++openConnections;
}

void ConnectionBudget::connectionClosed(const asio::ip::address& peer) noexcept
{
    {
        std::lock_guard lock(peersMutex);
        const auto it = openByPeer.find(peer);
        // An address with no entry leaves the map alone; an entry that reaches zero is erased.
        if (it != openByPeer.end() && --it->second == 0)
            openByPeer.erase(it);
    }
    --openConnections;
}

bool ConnectionBudget::hasRoomForConnection() const noexcept
{
    // With the default 64, the 64th open connection leaves no room.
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
    // An address with nothing open has no entry and counts as 0.
    return it != openByPeer.end() ? it->second : 0;
}

ConnectionBudget::Holder ConnectionBudget::addHolder(std::function<void()> giveWay, bool claimed)
{
    std::lock_guard lock(holdingsMutex);
    // Keys start at 1 and only grow, so 0 never names a holder.
    const auto holder = nextHolder++;
    holdings.emplace(holder, Holding { 0, claimed, false, std::move(giveWay) });
    return holder;
}

void ConnectionBudget::removeHolder(Holder holder) noexcept
{
    std::lock_guard lock(holdingsMutex);
    const auto it = holdings.find(holder);
    if (it == holdings.end())
        return;
    // What the holder still holds returns to the shared total; a holder that gave way holds 0
    // already.
    bufferedBytes -= it->second.bytes;
    holdings.erase(it);
}

void ConnectionBudget::claim(Holder holder) noexcept
{
    std::lock_guard lock(holdingsMutex);
    if (const auto it = holdings.find(holder); it != holdings.end())
        it->second.claimed = true;
}

bool ConnectionBudget::holdBytes(Holder holder, std::size_t bytes) noexcept
{
    std::vector<std::function<void()>> toldToGiveWay;
    {
        std::lock_guard lock(holdingsMutex);
        const auto it = holdings.find(holder);
        // An unknown holder can succeed only in holding nothing.
        if (it == holdings.end())
            return bytes == 0;
        auto& holding = it->second;
        auto held = bufferedBytes.load();
        // A fall or no change always succeeds, even after giving way: going from 10,000 bytes to
        // 4,000 frees 6,000.
        if (bytes <= holding.bytes)
        {
            bufferedBytes = held - (holding.bytes - bytes);
            holding.bytes = bytes;
            return true;
        }
        // A holder that gave way must close: it may shrink, but never grow.
        if (holding.gaveWay)
            return false;

        const auto rise = bytes - holding.bytes;
        // With a 64 MiB limit, 60 MiB held and a rise of 5 MiB, 5 > 4, so the rise does not fit.
        if (rise > limits.maxBufferedBytes - held)
        {
            if (!holding.claimed)
                return false;
            // In that example the shortfall is 1 MiB.
            const auto shortfall = rise - (limits.maxBufferedBytes - held);
            std::vector<Holding*> yielding;
            std::size_t yieldable = 0;
            // Gathering may allocate; on failure the rise is refused with nothing changed, as the
            // method is noexcept.
            try
            {
                for (auto& [other, otherHolding] : holdings)
                {
                    if (!otherHolding.claimed && !otherHolding.gaveWay && otherHolding.bytes > 0)
                    {
                        yielding.push_back(&otherHolding);
                        yieldable += otherHolding.bytes;
                    }
                }
                // Reserved now, so the push_back below cannot throw once holders have been marked
                // as given way.
                toldToGiveWay.reserve(yielding.size());
            }
            catch (const std::bad_alloc&)
            {
                return false;
            }
            if (yieldable < shortfall)
                return false; // closing them all would not make room: nobody goes for nothing
            // Largest first, so as few holders as possible give way: for holdings of 3, 2 and 0.5
            // MiB and a 1 MiB shortfall, only the 3 MiB one goes.
            std::sort(yielding.begin(), yielding.end(), [](auto* a, auto* b) { return a->bytes > b->bytes; });
            // yieldable covers the shortfall, so the loop never runs past the list; freed may
            // overshoot, and the surplus stays free.
            for (std::size_t freed = 0; freed < shortfall;)
            {
                auto& yielder = *yielding[toldToGiveWay.size()];
                freed += yielder.bytes;
                held -= yielder.bytes;
                yielder.bytes = 0;
                yielder.gaveWay = true;
                // Moved out, so the callback runs only once, outside the lock, below.
                toldToGiveWay.push_back(std::move(yielder.giveWay));
            }
        }

        // held already excludes the bytes just taken, so one store under the lock publishes the
        // new total.
        holding.bytes = bytes;
        held += rise;
        bufferedBytes = held;
        // Written only under holdingsMutex, so this compare-then-store cannot lose a higher peak.
        if (held > peakBufferedBytes.load())
            peakBufferedBytes = held;
    }

    // Run with no lock held, so a callback that calls back into the budget does not deadlock.
    for (auto& giveWay : toldToGiveWay)
    {
        try
        {
            if (giveWay)
                giveWay();
        }
        catch (const std::exception&)
        {
            // It closes at its read deadline instead; its bytes are free already.
        }
    }
    return true;
}

std::uint64_t ConnectionBudget::addOfferSource(OfferSource source)
{
    std::lock_guard lock(roomMutex);
    // Keys only grow, so removing one source never removes another's.
    const auto key = nextSourceKey++;
    offerSources.emplace(key, std::move(source));
    return key;
}

void ConnectionBudget::removeOfferSource(std::uint64_t key)
{
    std::lock_guard lock(roomMutex);
    // Waits for a makeRoom under way, since both take roomMutex; an unknown key is ignored.
    offerSources.erase(key);
}

std::optional<ConnectionBudget::Offer> ConnectionBudget::makeRoom()
{
    // Sources and their offers stay valid while the lock is held: an owner that goes
    // removes its source first, which waits for this.
    std::lock_guard lock(roomMutex);
    std::optional<Offer> lastLetGo;
    // Every source is asked again on each pass, since a connection let go changes what the others
    // offer and how many each address holds.
    while (!hasRoomForConnection())
    {
        std::vector<Offer> offers;
        for (const auto& [key, source] : offerSources)
            source(offers);
        auto letGo = letGoFirst(std::move(offers));
        // Stops when nothing is offered or nothing could be let go, so the loop does not spin
        // while the budget stays full.
        if (!letGo)
            break;
        lastLetGo = std::move(letGo);
    }
    return hasRoomForConnection() ? lastLetGo : std::nullopt;
}

std::optional<ConnectionBudget::Offer> ConnectionBudget::letGoFirst(std::vector<Offer> offers) const
{
    // A snapshot of each offered address's open count, taken once, so the ranking does not shift
    // during the sort.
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
    // Stable, so offers of equal rank keep the order in which their sources appended them.
    std::stable_sort(offers.begin(), offers.end(),
                     [&rank](const Offer& a, const Offer& b) { return rank(a) < rank(b); });
    for (auto& offer : offers)
        if (offer.letGo && offer.letGo())
            return std::move(offer);
    return std::nullopt;
}

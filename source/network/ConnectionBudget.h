#pragma once

#include <asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/** What the TCP connections that share it may hold together: how many are open at once,
    how many of those one peer address holds, and how many bytes their read buffers hold
    beyond the allowance each has for a request head. A listener refuses connections while
    the budget has none left, and a peer's while that peer holds its share; a connection
    whose buffer would grow past the budget is closed, unless it holds a claim (a peer
    that has been taken in): bytes held without a claim then give way to it first.
    Thread-safe.

    When the budget is full, room is made across every owner that shares it (every receiver
    in the process, by default): each offers the connections it would close for a newcomer,
    and the one that gives way belongs to the address holding the most open connections. */
class ConnectionBudget
{
public:
    struct Limits
    {
        std::size_t maxConnections = 64;
        std::size_t maxBufferedBytes = 64 * 1024 * 1024;
        /** Open connections from one address, in whatever state: a few senders on one
            computer, each with a connection or two, stay well below it. */
        std::size_t maxConnectionsPerPeer = 16;
    };

    explicit ConnectionBudget(const Limits& limits);

    ConnectionBudget(const ConnectionBudget&) = delete;
    ConnectionBudget& operator=(const ConnectionBudget&) = delete;

    /** The budget that connections and listeners share unless they are given another. */
    static const std::shared_ptr<ConnectionBudget>& process();

    void connectionOpened(const asio::ip::address& peer);
    void connectionClosed(const asio::ip::address& peer) noexcept;
    bool hasRoomForConnection() const noexcept;
    /** False while the peer holds its share. */
    bool peerHasRoom(const asio::ip::address& peer) const;
    std::size_t getOpenConnections() const noexcept { return openConnections.load(); }
    std::size_t getOpenConnections(const asio::ip::address& peer) const;

    /** One connection's hold on bytes; 0 is none. */
    using Holder = std::uint64_t;

    /** Registers a hold that holds nothing yet. `giveWay` is called once if the holder's
        bytes are taken for a holder with a claim: on that holder's thread, with no lock
        held. The bytes count as free from then on, and the holder must close. */
    Holder addHolder(std::function<void()> giveWay, bool claimed = false);
    /** Lets go of what the holder holds. */
    void removeHolder(Holder holder) noexcept;
    /** From now on the holder's bytes are never taken for another holder. */
    void claim(Holder holder) noexcept;
    /** Makes what the holder holds `bytes`, all or nothing; a fall always succeeds. A rise
        that does not fit takes, for a holder with a claim, the bytes of holders without
        one, those holding the most first, when together they make room. False when there
        is no room, and for a holder that has given way. */
    bool holdBytes(Holder holder, std::size_t bytes) noexcept;
    std::size_t getBufferedBytes() const noexcept { return bufferedBytes.load(); }
    /** The most that was ever reserved at once. */
    std::size_t getPeakBufferedBytes() const noexcept { return peakBufferedBytes.load(); }

    /** A connection that its owner would close to make room for a newcomer. */
    struct Offer
    {
        asio::ip::address peer;
        /** Among the offers of addresses that hold as many connections, lower gives way
            first (the owner's order: connections that never spoke before those that did). */
        int precedence = 0;
        /** Among equals, the one idle since longest gives way first. */
        std::chrono::steady_clock::time_point idleSince {};
        /** Closes it, so that it no longer counts as open; false when it had gone already.
            Called on the thread making room, while its source is registered. */
        std::function<bool()> letGo;
    };
    /** Appends what its owner would give up now. Called on the thread making room. */
    using OfferSource = std::function<void(std::vector<Offer>&)>;

    /** Registers an owner's offers; the key removes them again. */
    std::uint64_t addOfferSource(OfferSource source);
    /** Once it returns, the source is not called again and none of its offers is being
        let go, so its owner may go. */
    void removeOfferSource(std::uint64_t key);

    /** While the budget is full, lets offered connections of every owner go, in the order
        of `letGoFirst`, until there is room. The last one let go; none when no room was
        made. */
    std::optional<Offer> makeRoom();

    /** Lets the first of the offers go that goes: one of the address holding the most open
        connections, so that a peer with one or two is not chosen while another holds more;
        then by precedence, then the one idle longest. The one let go, or none. */
    std::optional<Offer> letGoFirst(std::vector<Offer> offers) const;

    const Limits limits;

private:
    std::atomic<std::size_t> openConnections { 0 };
    std::atomic<std::size_t> bufferedBytes { 0 };
    std::atomic<std::size_t> peakBufferedBytes { 0 };
    mutable std::mutex peersMutex;
    std::map<asio::ip::address, std::size_t> openByPeer; // only peers with open connections

    struct Holding
    {
        std::size_t bytes = 0;
        bool claimed = false;
        bool gaveWay = false;
        std::function<void()> giveWay;
    };
    std::mutex holdingsMutex; // guards the holdings, and every change of bufferedBytes
    std::map<Holder, Holding> holdings;
    Holder nextHolder = 1;
    std::mutex roomMutex; // held while room is made and while sources come and go
    std::map<std::uint64_t, OfferSource> offerSources;
    std::uint64_t nextSourceKey = 1;
};

#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>

/** Keeps the connections of one address from flooding the log. Of the lines about single
    connections of a peer (opened, refused, closed), the first `verbatimLines` of each
    interval are written as they come and the rest only counted; once the interval is over,
    one line per peer gives the count. A peer that reconnects in a loop then costs a few
    lines a second instead of thousands, and the log written before the flood stays in the
    rotated files, while a newcomer's first lines still show.

    One per process, like the log it guards: every receiver of a plug-in host shares it.
    Any thread. */
class PeerLogSummary
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t verbatimLines = 10;
    static constexpr std::chrono::seconds interval { 10 };
    /** Peers followed in one interval; lines about further peers share one count, so that
        a flood from many addresses cannot grow the table. */
    static constexpr std::size_t maxPeers = 256;

    static PeerLogSummary& process();

    /** Whether a line about a connection of `peer` is to be written now; when not, it is
        counted for the interval's summary. */
    bool admit(const asio::ip::address& peer, Clock::time_point now = Clock::now());

    /** Logs the counts of an interval that is over and starts the next. An owner's
        periodic timer calls it, so that a flood's last count shows soon after it ends. */
    void summariseIfDue(Clock::time_point now = Clock::now());

    /** Forgets every count, without a summary: a test process that runs many cases starts
        each with a clean slate, as a process of its own would. */
    void startAfresh();

private:
    struct Counts
    {
        std::size_t lines = 0;
        std::size_t leftOut = 0;
    };

    /** Under the lock; returns what the ended interval left out, to be logged after it. */
    std::map<asio::ip::address, Counts> rollOverLocked(Clock::time_point now);
    static void logSummary(const std::map<asio::ip::address, Counts>& ended, Clock::duration length);

    std::mutex mutex;
    bool started = false;
    Clock::time_point intervalStart;
    // The unspecified address stands for every peer beyond maxPeers.
    std::map<asio::ip::address, Counts> peers;
};

/*
 * Limits log lines per peer address: admit counts each line and lets up to verbatimLines through
 * in each interval, counting the rest as left out. Once an interval has passed, either call takes
 * the counts and logs one summary line for each address with lines left out, after the mutex is
 * released. Once maxPeers addresses are counted, further new addresses share the unspecified
 * address's entry, reported as other addresses.
 */
#include "network/PeerLogSummary.h"

#include "qsl-common-cpp/logging/Log.h"

#include <string>
#include <utility>

PeerLogSummary& PeerLogSummary::process()
{
    static PeerLogSummary instance;
    return instance;
}

bool PeerLogSummary::admit(const asio::ip::address& peer, Clock::time_point now)
{
    std::map<asio::ip::address, Counts> ended;
    Clock::duration length {};
    bool write = false;
    {
        std::lock_guard lock(mutex);
        length = now - intervalStart;
        // Rolling over first makes this line count toward the new interval.
        ended = rollOverLocked(now);
        auto it = peers.find(peer);
        if (it == peers.end())
            it = peers.try_emplace(peers.size() < maxPeers ? peer : asio::ip::address {}).first;
        auto& counts = it->second;
        write = ++counts.lines <= verbatimLines;
        if (!write)
            ++counts.leftOut;
    }
    logSummary(ended, length);
    return write;
}

void PeerLogSummary::summariseIfDue(Clock::time_point now)
{
    std::map<asio::ip::address, Counts> ended;
    Clock::duration length {};
    {
        std::lock_guard lock(mutex);
        length = now - intervalStart;
        ended = rollOverLocked(now);
    }
    logSummary(ended, length);
}

void PeerLogSummary::startAfresh()
{
    std::lock_guard lock(mutex);
    // With started cleared, the next call begins a fresh interval at its own time.
    started = false;
    peers.clear();
}

std::map<asio::ip::address, PeerLogSummary::Counts> PeerLogSummary::rollOverLocked(Clock::time_point now)
{
    if (!started)
    {
        started = true;
        intervalStart = now;
    }
    if (now - intervalStart < interval)
        return {};
    intervalStart = now;
    // Hands back the ended interval's counts and empties the map in one step.
    return std::exchange(peers, {});
}

void PeerLogSummary::logSummary(const std::map<asio::ip::address, Counts>& ended, Clock::duration length)
{
    // length runs from the previous interval start, measured before the rollover.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    for (const auto& [peer, counts] : ended)
        if (counts.leftOut > 0)
            LOG_INFO("Left out {} more lines about connections from {} in the last {} s",
                     counts.leftOut, peer.is_unspecified() ? std::string("other addresses") : peer.to_string(), seconds);
}

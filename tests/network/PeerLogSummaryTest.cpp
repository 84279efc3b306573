// test-labels: unit asan tsan

#include "network/PeerLogSummary.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
const auto flooder = asio::ip::make_address("127.0.0.2");
const auto newcomer = asio::ip::make_address("192.168.1.20");

class PeerLogSummaryTest : public testing::Test
{
protected:
    /** Lines asked for about `peer` at `when`; how many of them are to be written. */
    std::size_t ask(const asio::ip::address& peer, std::size_t lines, PeerLogSummary::Clock::time_point when)
    {
        std::size_t written = 0;
        for (std::size_t i = 0; i < lines; ++i)
            written += summary.admit(peer, when) ? 1 : 0;
        return written;
    }

    std::vector<std::string> summaries() const
    {
        std::vector<std::string> found;
        for (const auto& line : log.lines())
            if (line.message.rfind("Left out ", 0) == 0)
                found.push_back(line.message);
        return found;
    }

    tandrel::test::LogCapture log;
    PeerLogSummary summary;
    const PeerLogSummary::Clock::time_point start = PeerLogSummary::Clock::now();
};

// A peer that reconnects in a loop gets its first lines and then one count per interval,
// while a newcomer's first lines still show; the next interval starts afresh.
TEST_F(PeerLogSummaryTest, APeerThatRepeatsIsCountedOncePerIntervalWhileOthersKeepTheirLines)
{
    constexpr auto verbatim = PeerLogSummary::verbatimLines;
    EXPECT_EQ(ask(flooder, 1000, start), verbatim);
    EXPECT_EQ(ask(newcomer, 2, start + 1s), 2u);
    summary.summariseIfDue(start + PeerLogSummary::interval - 1ms);
    EXPECT_TRUE(summaries().empty()) << "the interval is not over";

    summary.summariseIfDue(start + PeerLogSummary::interval);
    EXPECT_EQ(summaries(), std::vector<std::string> { fmt::format("Left out {} more lines about connections from 127.0.0.2 in the last 10 s",
                                                                   1000 - verbatim) })
        << "one count, for the peer that went over";

    EXPECT_EQ(ask(flooder, verbatim + 1, start + PeerLogSummary::interval + 1s), verbatim);
    summary.summariseIfDue(start + PeerLogSummary::interval + 2s);
    EXPECT_EQ(summaries().size(), 1u) << "counted within the new interval";
}

// Without a timer (no server running) the next line after the interval ends it.
TEST_F(PeerLogSummaryTest, TheFirstLineAfterTheIntervalEndsItWithoutATimer)
{
    ask(flooder, PeerLogSummary::verbatimLines + 5, start);
    EXPECT_TRUE(summary.admit(flooder, start + PeerLogSummary::interval + 3s));
    EXPECT_EQ(summaries(), std::vector<std::string> { "Left out 5 more lines about connections from 127.0.0.2 in the last 13 s" });
}

// A flood from more addresses than are followed shares one count beyond them, so the
// table stays bounded.
TEST_F(PeerLogSummaryTest, PeersBeyondTheFollowedOnesShareOneCount)
{
    for (std::size_t i = 0; i < PeerLogSummary::maxPeers; ++i)
        ask(asio::ip::make_address_v4(0x0A000000u + static_cast<unsigned>(i)), 1, start);
    const auto beyond = PeerLogSummary::verbatimLines + 7;
    for (std::size_t i = 0; i < beyond; ++i)
        ask(asio::ip::make_address_v4(0x0B000000u + static_cast<unsigned>(i)), 1, start);
    summary.summariseIfDue(start + PeerLogSummary::interval);
    EXPECT_EQ(summaries(), std::vector<std::string> { "Left out 7 more lines about connections from other addresses in the last 10 s" });
}

// Network threads ask at the same time: every line is either written or counted.
TEST_F(PeerLogSummaryTest, LinesFromManyThreadsAreEachWrittenOrCounted)
{
    constexpr std::size_t perThread = 500;
    std::vector<std::thread> threads;
    std::atomic<std::size_t> written { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] { written += ask(flooder, perThread, start); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(written.load(), PeerLogSummary::verbatimLines);
    summary.summariseIfDue(start + PeerLogSummary::interval);
    EXPECT_EQ(summaries(), std::vector<std::string> { fmt::format("Left out {} more lines about connections from 127.0.0.2 in the last 10 s",
                                                                   4 * perThread - PeerLogSummary::verbatimLines) });
}
} // namespace

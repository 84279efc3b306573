// test-labels: unit asan tsan

#include "network/ConnectionBudget.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;

struct OfferSpec
{
    std::string peer;
    int precedence;
    int idleSeconds;
    bool stillOpen = true; // false: it had gone when it was asked to go
};

struct RoomCase
{
    const char* name;
    std::vector<std::pair<std::string, int>> open; // connections each address holds
    std::vector<OfferSpec> offers;
    std::vector<int> asked; // offers asked to go, in turn

    friend void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }
};

class WhoGivesWay : public testing::TestWithParam<RoomCase>
{
};

// The connection that gives way for a newcomer belongs to the address holding the most:
// peers that keep the budget full cannot choose, by how they time their requests, a
// sender that holds one or two.
TEST_P(WhoGivesWay, OneOfTheAddressHoldingTheMost)
{
    const auto& c = GetParam();
    ConnectionBudget budget({ 64, 1024, 64 });
    for (const auto& [peer, count] : c.open)
        for (int i = 0; i < count; ++i)
            budget.connectionOpened(asio::ip::make_address(peer));

    const auto now = std::chrono::steady_clock::now();
    std::vector<int> asked;
    std::vector<ConnectionBudget::Offer> offers;
    for (int i = 0; i < (int) c.offers.size(); ++i)
    {
        const auto& spec = c.offers[(std::size_t) i];
        offers.push_back({ asio::ip::make_address(spec.peer), spec.precedence, now - std::chrono::seconds(spec.idleSeconds),
                           [&asked, i, open = spec.stillOpen] {
                               asked.push_back(i);
                               return open;
                           } });
    }
    const auto letGo = budget.letGoFirst(offers);
    EXPECT_EQ(asked, c.asked);
    ASSERT_TRUE(letGo.has_value());
    EXPECT_EQ(letGo->peer, asio::ip::make_address(c.offers[(std::size_t) c.asked.back()].peer));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WhoGivesWay,
    testing::Values(
        // A sender pausing before its ANNOUNCE is idle longer than peers that chatter.
        RoomCase { "busierAddressThoughTheOtherIdledLonger",
                   { { "127.0.0.2", 8 }, { "127.0.0.3", 1 } },
                   { { "127.0.0.3", 1, 2 }, { "127.0.0.2", 1, 0 } },
                   { 1 } },
        RoomCase { "neverSpokeFirstWithinOneAddress",
                   { { "127.0.0.2", 3 } },
                   { { "127.0.0.2", 1, 9 }, { "127.0.0.2", 0, 1 } },
                   { 1 } },
        RoomCase { "idleLongestAmongEquals",
                   { { "127.0.0.2", 2 }, { "127.0.0.3", 2 } },
                   { { "127.0.0.2", 0, 1 }, { "127.0.0.3", 0, 5 } },
                   { 1 } },
        RoomCase { "oneThatHadGoneIsPassedOver",
                   { { "127.0.0.2", 4 }, { "127.0.0.3", 1 } },
                   { { "127.0.0.3", 0, 5 }, { "127.0.0.2", 0, 1, false } },
                   { 1, 0 } }),
    [](const testing::TestParamInfo<RoomCase>& info) { return info.param.name; });

// Owners that share a budget (receivers in one process) each offer their own connections;
// a full budget makes room among all of them, and an owner that has gone is not asked.
TEST(ConnectionBudgetTest, RoomIsMadeAcrossEveryOwnerThatSharesTheBudget)
{
    ConnectionBudget budget({ 3, 1024, 3 });
    const auto busy = asio::ip::make_address("127.0.0.2");
    const auto quiet = asio::ip::make_address("127.0.0.3");
    budget.connectionOpened(quiet);
    budget.connectionOpened(busy);
    budget.connectionOpened(busy);
    ASSERT_FALSE(budget.hasRoomForConnection());

    std::vector<std::string> letGo;
    const auto offerOne = [&](const asio::ip::address& peer, const std::string& name) {
        return [&letGo, &budget, peer, name](std::vector<ConnectionBudget::Offer>& offers) {
            offers.push_back({ peer, 0, std::chrono::steady_clock::now(), [&letGo, &budget, peer, name] {
                                  letGo.push_back(name);
                                  budget.connectionClosed(peer);
                                  return true;
                              } });
        };
    };
    const auto mine = budget.addOfferSource(offerOne(quiet, "own receiver's"));
    const auto other = budget.addOfferSource(offerOne(busy, "other receiver's"));

    const auto made = budget.makeRoom();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->peer, busy);
    EXPECT_EQ(letGo, std::vector<std::string> { "other receiver's" });
    EXPECT_TRUE(budget.hasRoomForConnection());

    budget.connectionOpened(busy);
    budget.removeOfferSource(other);
    budget.removeOfferSource(mine);
    EXPECT_FALSE(budget.makeRoom().has_value());
    EXPECT_EQ(letGo.size(), 1u);
}
} // namespace

// test-labels: gui asan
// Rows that go while their own Deny click is running. Run under AddressSanitizer: a use
// after free fails the test.
#include "gui/views/ClientListView.h"
#include "support/ComponentLookup.h"
#include "support/FakeAirplayServer.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace
{
using tandrel::test::FakeAirplayServer;
using tandrel::test::findChildOfType;
using tandrel::test::pumpUntil;

/** Checks, as the Deny click reaches it, that the row is still alive when the removal
    has run: it must not be deleted inside its own click handler. */
class WatchingServer : public FakeAirplayServer
{
public:
    // The base removal runs first, and only then is the row's state sampled. If the row were
    // deleted during that call, `watched` would already be null here.
    void removeAirplayClientSession(DacpId id) override
    {
        FakeAirplayServer::removeAirplayClientSession(id);
        ++removals;
        rowAliveAfterRemoval = watched != nullptr;
        rowOutOfTheList = watched != nullptr && watched->getParentComponent() == nullptr;
    }

    // This is the row under test. It turns null when the row is finally deleted, and the test
    // waits for that.
    juce::Component::SafePointer<ClientRowView> watched;
    int removals = 0;
    bool rowAliveAfterRemoval = false;
    bool rowOutOfTheList = false;
};

struct DenyCase
{
    const char* name;
    // Zero-based index of the denied row among the eleven.
    int row; // denied, of eleven
};

void PrintTo(const DenyCase& c, std::ostream* os)
{
    *os << c.name;
}

class DenyWithElevenRows : public ::testing::TestWithParam<DenyCase>
{
};

TEST_P(DenyWithElevenRows, DeletesTheRowOnlyOnceItsClickIsOver)
{
    WatchingServer server; // restricted access on: every row asks
    ClientListView list(server);
    list.setSize(960, 0);
    for (std::uint64_t id = 1; id <= 11; ++id)
        server.connectClient(DacpId(id));
    ASSERT_EQ(list.getNumRows(), 11);

    auto* row = list.getRow(GetParam().row);
    // The row below is taken before the deny; the code checks it against null, which covers the
    // last row.
    const auto below = list.getRow(GetParam().row + 1);
    server.watched = row;
    auto* overlay = findChildOfType<ClientRowView::AllowAccessOverlay>(*row);
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->isVisible());

    overlay->getDenyButton().triggerClick();
    // Deletion is deferred past the click, so the test pumps messages until the watched row is
    // gone.
    ASSERT_TRUE(pumpUntil([&] { return server.watched == nullptr; }));

    EXPECT_EQ(server.removals, 1);
    EXPECT_TRUE(server.rowAliveAfterRemoval);
    EXPECT_TRUE(server.rowOutOfTheList);
    EXPECT_EQ(list.getNumRows(), 10);
    EXPECT_EQ(list.getNumChildComponents(), 10);
    if (below != nullptr)
    {
        // Rows sit 169 apart. Denying row 5 moves the former row 6 up to 5 × 169 = 845.
        EXPECT_EQ(below->getY(), GetParam().row * 169) << "the rows below move up";
    }
    for (int i = 0; i < list.getNumRows(); ++i)
        EXPECT_TRUE(list.getRow(i)->isActive());
}

INSTANTIATE_TEST_SUITE_P(ClientListView, DenyWithElevenRows,
                         ::testing::Values(DenyCase { "TopRow", 0 }, DenyCase { "MiddleRow", 5 },
                                           DenyCase { "EleventhRow", 10 }),
                         [](const auto& info) { return std::string(info.param.name); });

// A row's deletion is still pending when the list is destroyed. The list takes the row with it,
// and the later posted deletion must not touch the freed list.
TEST(ClientListLifetime, AListDestroyedBeforeADeniedRowsDeletionTakesTheRowWithIt)
{
    FakeAirplayServer server;
    juce::Component::SafePointer<ClientRowView> denied;
    {
        ClientListView list(server);
        for (std::uint64_t id = 1; id <= 11; ++id)
            server.connectClient(DacpId(id));
        denied = list.getRow(10);
        server.removeAirplayClientSession(DacpId(11));
        ASSERT_NE(denied, nullptr) << "deferred";
    }
    EXPECT_EQ(denied, nullptr);
    tandrel::test::runPostedMessages(); // the posted deletion finds its list gone
}

// Destroying the server first empties the subscriptions of both the list and its row. After that,
// Deny and Allow clicks on the orphaned overlay must still run without touching the freed server.
TEST(ClientListLifetime, AServerDestroyedFirstLeavesTheRowsIdleAndSafe)
{
    auto server = std::make_unique<FakeAirplayServer>();
    ClientListView list(*server);
    server->connectClient(DacpId(1));
    auto* overlay = findChildOfType<ClientRowView::AllowAccessOverlay>(*list.getRow(0));

    server.reset();

    EXPECT_TRUE(list.subscription.isEmpty());
    EXPECT_TRUE(list.getRow(0)->subscription.isEmpty());
    overlay->getDenyButton().triggerClick();
    overlay->getAllowButton().triggerClick();
    EXPECT_TRUE(tandrel::test::runPostedMessages());
}
} // namespace

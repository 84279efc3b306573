// test-labels: gui
#include "gui/components/AlbumCoverImageComponent.h"
#include "gui/views/ClientListView.h"
#include "gui/views/ClientRowView.h"
#include "gui/views/SubscribedClient.h"
#include "support/ComponentLookup.h"
#include "support/FakeAirplayServer.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using tandrel::test::FakeAirplayClient;
using tandrel::test::FakeAirplayServer;
using tandrel::test::findChildNamed;
using tandrel::test::findChildOfType;
using tandrel::test::runPostedMessages;
using Progress = IAirplayClient::Progress;
using Overlay = ClientRowView::AllowAccessOverlay;
using Calls = std::vector<std::string>;

// Throws rather than returning null, so a missing child ends the test with a reported exception
// instead of a null dereference; the helpers below rely on this to hand back references.
template <typename T>
T& childOf(juce::Component& parent)
{
    auto* found = findChildOfType<T>(parent);
    if (found == nullptr)
        throw std::runtime_error("no child of that type");
    return *found;
}

// Works like childOf, but finds the child by component name and puts that name in the exception
// message.
template <typename T>
T& childNamed(juce::Component& parent, const char* name)
{
    auto* found = findChildNamed<T>(parent, name);
    if (found == nullptr)
        throw std::runtime_error(std::string("no child ") + name);
    return *found;
}

// An empty juce::Image is invalid, so reportAlbumArt({}) and an idle row both read as no art.
bool showsArt(ClientRowView& row)
{
    return childOf<AlbumCoverImageComponent>(row).getImage().isValid();
}

// Reads the title label of the row's MetadataProgressView; an idle row shows "Slot" there.
juce::String titleOf(ClientRowView& row)
{
    return childNamed<juce::Label>(childOf<MetadataProgressView>(row), "lblTitle").getText();
}

// Any valid image will do as album art; its size and colour are never checked.
juce::Image art()
{
    juce::Image image(juce::Image::RGB, 8, 8, true, juce::SoftwareImageType());
    image.clear(image.getBounds(), juce::Colours::orange);
    return image;
}

// The button's click is handled through posted messages, so they are run before the caller checks
// the effect.
void click(juce::Button& button)
{
    button.triggerClick();
    ASSERT_TRUE(runPostedMessages());
}

/** Records what reaches the server's Allow and Deny, and carries them out. */
class RecordingServer : public FakeAirplayServer
{
public:
    // Records the call, then hands it to the fake so the client is still allowed.
    void allowAirplayClientSession(DacpId id) override
    {
        calls.push_back("allow " + id.toString());
        FakeAirplayServer::allowAirplayClientSession(id);
    }

    // Records the call, then hands it to the fake so the client is still removed.
    void removeAirplayClientSession(DacpId id) override
    {
        calls.push_back("remove " + id.toString());
        FakeAirplayServer::removeAirplayClientSession(id);
    }

    // Entries are in call order, as "allow <id>" or "remove <id>"; DacpId(0xab) prints as "ab".
    Calls calls;
};

// ---------------------------------------------------------------------------------------
TEST(ClientRowViewLayout, PlacesItsPartsInTheStandardRow)
{
    // The standard row is 924 by 151. The cover is a 151 square, an 8-pixel gap follows, and the
    // three views fill the rest: 159+518=677, 677+181=858 and 858+66=924. The views are 10 pixels
    // shorter than the row.
    FakeAirplayServer server;
    ClientRowView row(server);
    row.setSize(924, 151);

    EXPECT_EQ(childOf<AlbumCoverImageComponent>(row).getBounds(), juce::Rectangle<int>(0, 0, 151, 151));
    EXPECT_EQ(childOf<MetadataProgressView>(row).getBounds(), juce::Rectangle<int>(159, 0, 518, 141));
    EXPECT_EQ(childOf<TransportVolumeView>(row).getBounds(), juce::Rectangle<int>(677, 0, 181, 141));
    EXPECT_EQ(childOf<SoloMuteView>(row).getBounds(), juce::Rectangle<int>(858, 0, 66, 141));

    // Inside the overlay, a 20-pixel label sits over two 149-wide buttons 20 apart
    // (149+20+149=318). The buttons start at y 40 and are 33 tall, which gives the overlay its
    // height of 73.
    auto& overlay = childOf<Overlay>(row);
    EXPECT_EQ(overlay.getBounds(), juce::Rectangle<int>(252, 41, 318, 73));
    EXPECT_EQ(childNamed<juce::Label>(overlay, "lblAccess").getBounds(), juce::Rectangle<int>(0, 0, 318, 20));
    EXPECT_EQ(overlay.getAllowButton().getBounds(), juce::Rectangle<int>(0, 40, 149, 33));
    EXPECT_EQ(overlay.getDenyButton().getBounds(), juce::Rectangle<int>(169, 40, 149, 33));
}

// A 100 by 6 row is smaller than the fixed sizes of its parts, so their layout must clamp at zero.
TEST(ClientRowViewLayout, ARowTooSmallForItsPartsGivesThemNoNegativeSizes)
{
    FakeAirplayServer server;
    ClientRowView row(server);
    row.setSize(100, 6);

    for (auto* child : row.getChildren())
    {
        EXPECT_GE(child->getWidth(), 0);
        EXPECT_GE(child->getHeight(), 0);
    }
}

// A row no client has used has the default DacpId. Its overlay is hidden but already holds the
// generic prompt, and its controls are disabled.
TEST(ClientRowViewIdle, ANewRowIsAnIdleSlot)
{
    FakeAirplayServer server;
    ClientRowView row(server);

    EXPECT_FALSE(row.isActive());
    EXPECT_EQ(row.getDacpId(), DacpId());
    EXPECT_EQ(titleOf(row), "Slot");
    EXPECT_FALSE(showsArt(row));
    EXPECT_FALSE(childOf<Overlay>(row).isVisible());
    EXPECT_EQ(childOf<Overlay>(row).getText(), "A new client wants to connect:");
    EXPECT_FALSE(childNamed<juce::Button>(childOf<SoloMuteView>(row), "btnSolo").isEnabled());
    EXPECT_FALSE(childNamed<juce::Button>(childOf<TransportVolumeView>(row), "btnPlayPause").isEnabled());
}

// ---------------------------------------------------------------------------------------
/** A row subscribed to an unrestricted client, as the list does it. */
class ClientRowViewTest : public ::testing::Test
{
protected:
    // Access is lifted before subscribing, so the overlay stays hidden and the metadata shows.
    ClientRowViewTest()
    {
        client.setAccessRestricted(false);
        row.setSize(924, 151);
        subscribeToClient(row, client);
    }

    // Members are built in declaration order: the client needs the server, and the row needs the
    // server. Reordering these members would use an unconstructed server.
    FakeAirplayServer server;
    FakeAirplayClient& client = server.connectClient(DacpId(0x5a));
    ClientRowView row { server };
};

// The report comes after subscribing, so the title reaches the row through the subscription.
TEST_F(ClientRowViewTest, SubscribingActivatesTheRowAndItsViews)
{
    client.reportDaap([] {
        DaapResponse daap;
        daap.itemName = "Song";
        return daap;
    }());

    EXPECT_TRUE(row.isActive());
    EXPECT_EQ(row.getDacpId(), DacpId(0x5a));
    EXPECT_EQ(titleOf(row), "Song");
    EXPECT_TRUE(childNamed<juce::Button>(childOf<SoloMuteView>(row), "btnSolo").isEnabled());
    EXPECT_TRUE(childNamed<juce::Button>(childOf<TransportVolumeView>(row), "btnPlayPause").isEnabled());
    EXPECT_TRUE(childOf<MetadataProgressView>(row).isVisible());
}

// A repeated announcement must not clear the cover; only an empty image does.
TEST_F(ClientRowViewTest, ArtIsShownRemovedAndKeptOverANewAnnouncement)
{
    client.reportAlbumArt(art());
    EXPECT_TRUE(showsArt(row));

    client.announce();
    EXPECT_TRUE(showsArt(row));

    client.reportAlbumArt({});
    EXPECT_FALSE(showsArt(row));
}

// The 96% report starts the end-of-track countdown, so the test can check that going idle stops
// it. The row keeps the last DacpId, which the list uses to show which sender an idle row last
// held.
TEST_F(ClientRowViewTest, GoingIdleEmptiesTheRow)
{
    client.reportAlbumArt(art());
    client.reportProgress({ 0.0, 96.0, 100.0 });
    ASSERT_TRUE(row.isTimerRunning());

    row.setActive(false);

    EXPECT_FALSE(row.isTimerRunning());
    EXPECT_FALSE(showsArt(row));
    EXPECT_EQ(titleOf(row), "Slot");
    EXPECT_FALSE(childNamed<juce::Button>(childOf<SoloMuteView>(row), "btnMute").isEnabled());
    EXPECT_EQ(row.getDacpId(), DacpId(0x5a)) << "the last client's identifier stays";
}

// ---------------------------------------------------------------------------------------
struct EndOfTrackCase
{
    // Progress holds start, current and end timestamps, in that order.
    const char* name;
    Progress progress;
    bool countsDown;
};

void PrintTo(const EndOfTrackCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndOfTrack : public ClientRowViewTest, public ::testing::WithParamInterface<EndOfTrackCase>
{
};

// Checked twice: first from a row with no countdown, then after a 96% report has started one. Each
// time the case's report alone decides whether it runs.
TEST_P(EndOfTrack, AReportBeyondNinetyFivePercentStartsTheCountdownAndAnyOtherStopsIt)
{
    client.reportProgress(GetParam().progress);
    EXPECT_EQ(row.isTimerRunning(), GetParam().countsDown) << "from no countdown";
    if (GetParam().countsDown)
    {
        // The countdown lasts 5000 ms.
        EXPECT_EQ(row.getTimerInterval(), 5000);
    }

    client.reportProgress({ 0.0, 96.0, 100.0 });
    client.reportProgress(GetParam().progress);
    EXPECT_EQ(row.isTimerRunning(), GetParam().countsDown) << "from a running countdown";
}

// The timestamp range, 2^32. A position is measured modulo this, so an end below the start still
// gives a positive length.
constexpr double wrap = 4294967296.0;

// 95% exactly does not start the countdown; only beyond it does. Empty tracks count as ended once
// the current position passes the start. Wrapped example: start wrap-50, current 47, end 50 gives
// 97 of 100, so it counts down. Current wrap-40 gives 10 of 100, so it does not.
INSTANTIATE_TEST_SUITE_P(
    ClientRowView, EndOfTrack,
    ::testing::Values(EndOfTrackCase { "At96Percent", { 0.0, 96.0, 100.0 }, true },
                      EndOfTrackCase { "AtExactly95Percent", { 0.0, 95.0, 100.0 }, false },
                      EndOfTrackCase { "At50Percent", { 1000.0, 1050.0, 1100.0 }, false },
                      EndOfTrackCase { "EmptyTrackAtItsStart", { 500.0, 500.0, 500.0 }, false },
                      EndOfTrackCase { "EmptyTrackPastItsStart", { 500.0, 501.0, 500.0 }, true },
                      EndOfTrackCase { "EmptyTrackBeforeItsStart", { 500.0, 499.0, 500.0 }, false },
                      EndOfTrackCase { "TimestampsWrappedAt97Percent", { wrap - 50.0, 47.0, 50.0 }, true },
                      EndOfTrackCase { "TimestampsWrappedAt10Percent", { wrap - 50.0, wrap - 40.0, 50.0 }, false }),
    [](const auto& info) { return std::string(info.param.name); });

// timerCallback is called directly instead of waiting out 5000 ms. It clears the cover but leaves
// the row active. A new cover then stops the countdown that the 97% report had started.
TEST_F(ClientRowViewTest, TheCountdownClearsTheCoverOnlyAndNewArtStopsIt)
{
    client.reportAlbumArt(art());
    client.reportProgress({ 0.0, 96.0, 100.0 });

    row.timerCallback();

    EXPECT_FALSE(row.isTimerRunning());
    EXPECT_FALSE(showsArt(row));
    EXPECT_TRUE(row.isActive());

    client.reportProgress({ 0.0, 97.0, 100.0 });
    client.reportAlbumArt(art());
    EXPECT_FALSE(row.isTimerRunning());
    EXPECT_TRUE(showsArt(row));
}

// ---------------------------------------------------------------------------------------
struct OverlayCase
{
    // Name of the case, used for its test name.
    const char* name;
    // Whether the server restricts access.
    bool restricted;
    const char* sessionTitle;
    const char* remoteAddress;
    // Whether the overlay should show instead of the metadata.
    bool asks;
    const char* text; // when it asks
};

void PrintTo(const OverlayCase& c, std::ostream* os)
{
    *os << c.name;
}

class AccessOverlay : public ::testing::TestWithParam<OverlayCase>
{
};

// The question names the session title, or the remote address without one. With neither, or with
// access unrestricted, the overlay stays hidden and the metadata shows.
TEST_P(AccessOverlay, AsksAboutARestrictedClientByItsNameOrElseItsAddress)
{
    const auto& c = GetParam();
    FakeAirplayServer server;
    server.setRestrictedAccessActive(c.restricted);
    auto& client = server.connectClient(DacpId(7));
    client.sessionDescription.sessionTitle = c.sessionTitle;
    client.remoteAddress = c.remoteAddress;

    // Built after the client connects, so the list takes the client from the server's replay.
    ClientListView list(server); // the replay subscribes the first row
    auto& row = *list.getRow(0);
    ASSERT_EQ(row.getDacpId(), DacpId(7));

    auto& overlay = childOf<Overlay>(row);
    EXPECT_EQ(overlay.isVisible(), c.asks);
    EXPECT_EQ(childOf<MetadataProgressView>(row).isVisible(), !c.asks);
    if (c.asks)
    {
        EXPECT_EQ(overlay.getText(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ClientRowView, AccessOverlay,
    ::testing::Values(
        OverlayCase { "RestrictedWithASessionTitle", true, "Kitchen", "192.168.1.20", true, "Kitchen wants to connect:" },
        OverlayCase { "RestrictedWithoutSessionTitle", true, "", "192.168.1.20", true,
                      "192.168.1.20 wants to connect:" },
        OverlayCase { "RestrictedBeforeItsAnnouncement", true, "", "", false, "" },
        OverlayCase { "NotRestricted", false, "Kitchen", "192.168.1.20", false, "" }),
    [](const auto& info) { return std::string(info.param.name); });

// Relies on the server restricting access by default, as AllowDenyTest does. With no title and no
// address yet, the row cannot ask until the announcement brings them.
TEST(AccessOverlayAnnouncement, TheAnnouncementThatBringsTheNameShowsTheQuestion)
{
    FakeAirplayServer server;
    auto& client = server.connectClient(DacpId(7));
    client.remoteAddress = {}; // created, not yet announced
    ClientListView list(server);
    auto& row = *list.getRow(0);
    ASSERT_FALSE(childOf<Overlay>(row).isVisible());

    client.sessionDescription.sessionTitle = "Living room";
    client.remoteAddress = "10.0.0.3";
    client.announce();

    EXPECT_TRUE(childOf<Overlay>(row).isVisible());
    EXPECT_FALSE(childOf<MetadataProgressView>(row).isVisible());
    EXPECT_EQ(childOf<Overlay>(row).getText(), "Living room wants to connect:");
}

// ---------------------------------------------------------------------------------------
/** A list with one restricted client in its top row. */
class AllowDenyTest : public ::testing::Test
{
protected:
    // Order matters: the list subscribes its top row to the already connected client, and row and
    // overlay are then looked up in that list.
    RecordingServer server; // restricted access on
    FakeAirplayClient& client = server.connectClient(DacpId(0xab));
    ClientListView list { server };
    ClientRowView& row = *list.getRow(0);
    Overlay& overlay = childOf<Overlay>(row);
};

// Exactly one Allow reaches the server, and the row swaps the overlay back for the metadata.
TEST_F(AllowDenyTest, AllowLiftsTheRestrictionAndShowsTheMetadataAgain)
{
    ASSERT_TRUE(overlay.isVisible());

    click(overlay.getAllowButton());

    EXPECT_EQ(server.calls, Calls { "allow ab" });
    EXPECT_FALSE(client.isAccessRestricted());
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_TRUE(childOf<MetadataProgressView>(row).isVisible());
}

// With ten rows the list keeps the same row object as an idle slot instead of deleting it.
TEST_F(AllowDenyTest, DenyRemovesTheClientAndLeavesAnIdleSlot)
{
    click(overlay.getDenyButton());

    EXPECT_EQ(server.calls, Calls { "remove ab" });
    EXPECT_EQ(server.findClient(DacpId(0xab)), nullptr);
    EXPECT_EQ(list.getNumRows(), 10);
    EXPECT_EQ(list.getRow(0), &row);
    EXPECT_FALSE(row.isActive());
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(titleOf(row), "Slot");
}

// The row still holds the client pointer, but without a subscription neither button may reach the
// server.
TEST_F(AllowDenyTest, AllowAndDenyDoNothingWithoutASubscription)
{
    row.subscription.reset(); // the client pointer alone does not count
    click(overlay.getAllowButton());
    click(overlay.getDenyButton());
    EXPECT_EQ(server.calls, Calls {});
    EXPECT_TRUE(client.isAccessRestricted());

    // A row whose client has gone keeps nothing to act on.
    subscribeToClient(row, client);
    // Calls the base directly, so this removal is not recorded and only calls made by the buttons
    // could show in calls.
    server.FakeAirplayServer::removeAirplayClientSession(DacpId(0xab));
    click(overlay.getAllowButton());
    click(overlay.getDenyButton());
    EXPECT_EQ(server.calls, Calls {});
}
} // namespace

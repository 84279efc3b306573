// test-labels: gui
#include "gui/components/CustomLookAndFeel.h"
#include "gui/components/Palette.h"
#include "gui/views/ClientListView.h"
#include "support/ComponentLookup.h"
#include "support/FakeAirplayServer.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/XTestPointer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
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
using tandrel::test::renderComponent;
using tandrel::test::pumpFor;
using tandrel::test::pumpUntil;
using tandrel::test::runPostedMessages;

// Senders are letters: A is DACP-ID 1, B is 2, ...
DacpId idOf(char sender)
{
    return DacpId((std::uint64_t) (sender - 'A' + 1));
}

/** The rows top down: the sender's letter for an active row, in lower case for an idle
    row that last showed that sender, "." for a row that never showed one. */
std::string allocationOf(const ClientListView& list)
{
    std::string rows;
    for (int i = 0; i < list.getNumRows(); ++i)
    {
        const auto& row = *list.getRow(i);
        const auto id = row.getDacpId().getValue();
        if (id == 0)
            rows += '.';
        else
            rows += (char) ((row.isActive() ? 'A' : 'a') + id - 1);
    }
    return rows;
}

class ClientListViewTest : public ::testing::Test
{
protected:
    ClientListViewTest()
    {
        server.setRestrictedAccessActive(false);
        list.setSize(960, 0);
    }

    FakeAirplayServer server;
    ClientListView list { server };
};

// ---------------------------------------------------------------------------------------
struct Step
{
    const char* action; // "+A": sender A connects; "-A": the server removes it
    const char* rows;   // allocationOf afterwards
};

TEST_F(ClientListViewTest, RowsAreTakenTopDownReusedAndDeletedOnlyBeyondTen)
{
    const Step script[] = {
        { "", ".........." },
        { "+A", "A........." },
        { "+B", "AB........" },
        { "+C+D+E+F+G+H+I+J", "ABCDEFGHIJ" },
        { "+K", "ABCDEFGHIJK" },   // an eleventh sender: an eleventh row
        { "-A", "BCDEFGHIJK" },    // the top row of eleven goes, the rows below move up
        { "-E", "BCDeFGHIJK" },    // with ten rows a row stays as an idle slot
        { "+A", "BCDAFGHIJK" },    // a returning sender takes the idle slot
        { "+E", "BCDAFGHIJKE" },
        { "-E", "BCDAFGHIJK" },    // the eleventh row goes
        { "-B", "bCDAFGHIJK" },    // the top row of ten stays idle...
        { "+E", "ECDAFGHIJK" },    // ...and the next new sender takes it
        { "+B", "ECDAFGHIJKB" },
        { "-G", "ECDAFHIJKB" },    // a middle row of eleven goes
        { "-C-D", "EcdAFHIJKB" },
        { "+D", "EDdAFHIJKB" },    // the topmost idle row, not the sender's old one
        { "-B-E-D-A-F-H-I-J-K", "eddafhijkb" },
        { "+C", "Cddafhijkb" },
    };

    for (const auto& step : script)
    {
        SCOPED_TRACE(std::string("after \"") + step.action + "\"");
        for (std::string action = step.action; action.size() >= 2; action.erase(0, 2))
        {
            if (action[0] == '+')
                server.connectClient(idOf(action[1]));
            else
                server.removeAirplayClientSession(idOf(action[1]));
        }
        // Deleted rows go once the notification is over.
        ASSERT_TRUE(runPostedMessages());

        EXPECT_EQ(allocationOf(list), step.rows);
        EXPECT_EQ(list.getNumChildComponents(), list.getNumRows());
        for (int i = 0; i < list.getNumRows(); ++i)
            EXPECT_EQ(list.getRow(i)->getBounds(), juce::Rectangle<int>(18, i * 169, 924, 151)) << "row " << i;
    }
}

TEST_F(ClientListViewTest, ASecondAnnouncementOfAnActiveRowsClientKeepsThatRowSubscribed)
{
    auto& client = server.connectClient(idOf('A'));
    server.connectClient(idOf('B'));
    auto& row = *list.getRow(0);

    list.onClientAdded(client);

    EXPECT_EQ(allocationOf(list), "AB........");
    EXPECT_FALSE(row.subscription.isEmpty());
    EXPECT_EQ(row.client, &client);

    // Its views still follow the client, and its controls still reach it.
    auto& metadata = *findChildOfType<MetadataProgressView>(row);
    DaapResponse daap;
    daap.itemName = "Still here";
    client.reportDaap(daap);
    EXPECT_EQ(findChildNamed<juce::Label>(metadata, "lblTitle")->getText(), "Still here");

    auto& mute = *findChildNamed<juce::Button>(*findChildOfType<SoloMuteView>(row), "btnMute");
    mute.triggerClick();
    ASSERT_TRUE(runPostedMessages());
    EXPECT_TRUE(client.isMuted());
}

TEST_F(ClientListViewTest, RowsArePlacedInTheListsOwnCoordinates)
{
    juce::Component parent;
    parent.setSize(960, 594);
    parent.addAndMakeVisible(list);
    list.setBounds(0, 87, 960, 0);
    list.updateSize();

    EXPECT_EQ(list.getRow(0)->getBounds(), juce::Rectangle<int>(18, 0, 924, 151));
    EXPECT_EQ(list.getRow(9)->getBounds(), juce::Rectangle<int>(18, 9 * 169, 924, 151));
    EXPECT_EQ(list.getY(), 87) << "the list keeps its position";

    list.setSize(20, list.getHeight());
    EXPECT_EQ(list.getRow(0)->getWidth(), 0);
}

TEST_F(ClientListViewTest, ForgetsAViewportThatIsGone)
{
    auto viewport = std::make_unique<juce::Viewport>();
    viewport->setSize(960, 507);
    list.setViewport(viewport.get());
    list.updateSize();
    ASSERT_EQ(list.getHeight(), 507);

    viewport.reset();
    list.updateSize();

    EXPECT_EQ(list.getHeight(), 10 * 169);
}

// ---------------------------------------------------------------------------------------
struct HeightCase
{
    const char* name;
    const char* connect; // senders that connect, in order
    const char* leave;   // senders that then leave
    std::optional<int> viewportHeight;
    int expected;
};

void PrintTo(const HeightCase& c, std::ostream* os)
{
    *os << c.name;
}

class ListHeight : public ClientListViewTest, public ::testing::WithParamInterface<HeightCase>
{
};

TEST_P(ListHeight, IsAPitchPerRowUnlessTheRowsOverflowTheViewport)
{
    const auto& c = GetParam();
    juce::Viewport viewport;
    if (c.viewportHeight.has_value())
    {
        viewport.setSize(960, *c.viewportHeight);
        list.setViewport(&viewport);
    }
    for (auto* sender = c.connect; *sender != 0; ++sender)
        server.connectClient(idOf(*sender));
    for (auto* sender = c.leave; *sender != 0; ++sender)
        server.removeAirplayClientSession(idOf(*sender));

    list.updateSize();

    EXPECT_EQ(list.getHeight(), c.expected);
    EXPECT_EQ(list.getWidth(), 960);
}

INSTANTIATE_TEST_SUITE_P(
    ClientListView, ListHeight,
    ::testing::Values(HeightCase { "NoViewport", "AB", "", std::nullopt, 1690 },
                      HeightCase { "AllRowsFit", "AB", "", 1690, 1690 },
                      HeightCase { "IdleRowsOverflowAnEmptyList", "", "", 507, 507 },
                      HeightCase { "FirstRowActive", "A", "", 507, 507 },
                      HeightCase { "ScrollsToTheLastActiveRow", "ABCDE", "", 507, 845 },
                      HeightCase { "AnIdleRowAboveTheLastActiveOneCounts", "ABCDE", "BCD", 507, 845 },
                      HeightCase { "IdleRowsBelowTheLastActiveOneDoNot", "ABCDEF", "DEF", 400, 507 },
                      HeightCase { "ElevenRows", "ABCDEFGHIJK", "", 507, 11 * 169 },
                      HeightCase { "BackToTenRows", "ABCDEFGHIJK", "K", 507, 10 * 169 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
/** The list as the window shows it, on the window's background. */
class Window : public juce::Component
{
public:
    void paint(juce::Graphics& g) override { g.fillAll(Palette::background); }
};

juce::Image albumArt()
{
    juce::Image image(juce::Image::RGB, 300, 300, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff1e88e5), 0.0f, 0.0f, juce::Colour(0xff43a047), 300.0f,
                                           300.0f, false));
    g.fillAll();
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    g.fillEllipse(90.0f, 90.0f, 120.0f, 120.0f);
    return image;
}

TEST(ClientListScreenshot, IsWrittenToTheBuildTree)
{
    CustomLookAndFeel lookAndFeel;
    FakeAirplayServer server;
    server.setRestrictedAccessActive(false);

    auto& withArt = server.connectClient(idOf('A'));
    withArt.sessionDescription.sessionTitle = "Studio Mac";
    DaapResponse daap;
    daap.itemName = "Blue in Green";
    daap.songAlbum = "Kind of Blue";
    daap.songArtist = "Miles Davis";
    withArt.reportDaap(daap);
    withArt.reportProgress({ 0.0, 44100.0 * 95, 44100.0 * 337 });
    withArt.reportVolume(-8.0);
    withArt.reportTransportState(IAirplayClient::TransportState::Playing);
    withArt.reportAlbumArt(albumArt());

    auto& withoutArt = server.connectClient(idOf('B'));
    withoutArt.sessionDescription.sessionTitle = "Living room speaker";
    DaapResponse onlyTitle;
    onlyTitle.itemName = "Morning Radio";
    withoutArt.reportDaap(onlyTitle);
    withoutArt.reportProgress({ 0.0, 44100.0 * 1300, 44100.0 * 3605 });
    withoutArt.reportVolume(-20.0);
    withoutArt.setMute(true);

    server.setRestrictedAccessActive(true);
    auto& restricted = server.connectClient(idOf('C'));
    restricted.sessionDescription.sessionTitle = "Kitchen";
    restricted.announce();

    Window window;
    window.setSize(960, 4 * 169);
    ClientListView list(server);
    window.addAndMakeVisible(list);
    list.setBounds(0, 0, 960, 0);
    list.updateSize();

    const auto image = renderComponent(window);
    const auto file = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("client-list.png");
    file.deleteFile();
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
        juce::PNGImageFormat png;
        ASSERT_TRUE(png.writeImageToStream(image, out));
    }
    EXPECT_GT(file.getSize(), 1000);
    std::cout << "client list: " << file.getFullPathName() << std::endl;
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
// ---------------------------------------------------------------------------------------
struct DoubleClickCase
{
    const char* name;
    bool scrolledToTheEnd;
    int aimedRow;
    // connected senders after each step
    const char* afterFirstClick;
    const char* afterKeyboard;
    const char* afterLaterClick;
};

void PrintTo(const DoubleClickCase& c, std::ostream* os)
{
    *os << c.name;
}

/** The list in its viewport as a window of its own on a virtual display, clicked with real
    pointer events: more than ten restricted senders, so a denied sender's row goes, and
    what was below the pointer moves: the rows below move up, or, when the list is scrolled
    to its end, the view moves down. The rows judge presses by the test's own clock, which
    stands still unless the test moves it: how fast the machine handles the clicks does not
    matter. */
class ClientListUnderTheRealPointer : public ::testing::TestWithParam<DoubleClickCase>
{
protected:
    static constexpr char lastSender = 'N';

    void SetUp() override
    {
        if (pointer.unavailableReason().isNotEmpty())
            GTEST_SKIP() << pointer.unavailableReason();

        for (char sender = 'A'; sender <= lastSender; ++sender)
            server.connectClient(idOf(sender)); // restricted access is on: every row asks
        list.setViewport(&view);
        view.setViewedComponent(&list, false);
        view.setScrollBarsShown(true, false, false, false);
        view.setBounds(0, 0, 960, 800);
        list.setSize(view.getMaximumVisibleWidth(), 0);
        list.updateSize();
        if (GetParam().scrolledToTheEnd)
            view.setViewPosition(0, list.getHeight() - view.getMaximumVisibleHeight());
        view.addToDesktop(0);
        view.setVisible(true);
        ASSERT_TRUE(pumpUntil([this] { return pointer.isViewable(view); }));
        // The questions have been there for a while when the user answers.
        waitOutTheGuard();
    }

    void TearDown() override
    {
        if (view.isOnDesktop())
            view.removeFromDesktop();
    }

    void waitOutTheGuard() { now += pressTiming.interval; }

    /** Clicks where the pointer is aimed (put back first, in case anything moved it). */
    void click()
    {
        pointer.moveTo(view, aim);
        ASSERT_TRUE(pumpUntil([this] { return view.getMouseXYRelative() == aim; }));
        pointer.pressLeftButton();
        pointer.releaseLeftButton();
        ASSERT_TRUE(pumpUntil([] { return !juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));
        runPostedMessages();
    }

    /** Return on the button under the pointer, as a user who moved the keyboard focus to it. */
    void pressReturnOnTheButtonUnderThePointer()
    {
        auto* under = view.getComponentAt(aim);
        while (under != nullptr && dynamic_cast<juce::Button*>(under) == nullptr)
            under = under->getParentComponent();
        ASSERT_TRUE(under != nullptr) << "no button under the pointer";
        EXPECT_TRUE(under->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
        runPostedMessages();
    }

    std::string connected()
    {
        std::string senders;
        for (char sender = 'A'; sender <= lastSender; ++sender)
            if (server.findClient(idOf(sender)) != nullptr)
                senders += sender;
        return senders;
    }

    // Declared before the window: X errors are ignored until the window is gone.
    tandrel::test::XTestPointer pointer;
    FakeAirplayServer server;
    juce::Time now { 2'000'000'000'000 };
    ArrivalGuard::Timing pressTiming { [this] { return now; }, juce::RelativeTime::milliseconds(400) };
    ClientListView list { server, pressTiming };
    juce::Viewport view;
    juce::Point<int> aim;
};

TEST_P(ClientListUnderTheRealPointer, ADoubleClickOnDenyDeniesOnlyTheSenderAimedAt)
{
    const auto& c = GetParam();
    auto* overlay = findChildOfType<ClientRowView::AllowAccessOverlay>(*list.getRow(c.aimedRow));
    ASSERT_TRUE(overlay != nullptr && overlay->isVisible());
    auto& deny = overlay->getDenyButton();
    aim = view.getLocalPoint(&deny, deny.getLocalBounds().getCentre());
    ASSERT_TRUE(view.getLocalBounds().contains(aim));
    pointer.moveTo(view, aim);
    ASSERT_TRUE(pumpUntil([&] { return deny.isMouseOver(); }));

    // The first click denies the sender aimed at; the next sender's Deny arrives under the
    // pointer before the second click, which was aimed at the first.
    click();
    ASSERT_EQ(connected(), c.afterFirstClick);
    click();
    EXPECT_EQ(connected(), c.afterFirstClick) << "the second click of the double click denied the next sender";

    // The keyboard is the user's own: it is not aimed at what was under the pointer.
    pressReturnOnTheButtonUnderThePointer();
    EXPECT_EQ(connected(), c.afterKeyboard);

    // Aimed at once it has arrived, a Deny is a Deny as any other.
    waitOutTheGuard();
    click();
    EXPECT_EQ(connected(), c.afterLaterClick);
}

INSTANTIATE_TEST_SUITE_P(
    ClientList, ClientListUnderTheRealPointer,
    ::testing::Values(DoubleClickCase { "TheRowsBelowMoveUp", false, 2, "ABDEFGHIJKLMN", "ABEFGHIJKLMN", "ABFGHIJKLMN" },
                      DoubleClickCase { "TheViewMovesAtTheListsEnd", true, 13, "ABCDEFGHIJKLM", "ABCDEFGHIJKL",
                                        "ABCDEFGHIJK" }),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace

// test-labels: gui
#include "gui/components/Palette.h"
#include "gui/views/SoloMuteView.h"
#include "support/ComponentLookup.h"
#include "support/FakeAirplayServer.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using tandrel::test::countPixelsNear;
using tandrel::test::FakeAirplayClient;
using tandrel::test::FakeAirplayServer;
using tandrel::test::findChildNamed;
using tandrel::test::renderComponent;
using tandrel::test::runPostedMessages;

using Commands = std::vector<std::string>;

// Throws instead of returning null, so a renamed button stops the test with its name rather than
// dereferencing null; a fatal ASSERT cannot be used in a function returning a reference.
juce::Button& buttonOf(SoloMuteView& view, const char* name)
{
    auto* found = findChildNamed<juce::Button>(view, name);
    if (found == nullptr)
        throw std::runtime_error(std::string("no button ") + name);
    return *found;
}

// An ASSERT failure here returns only from this helper; gtest records it, but the calling test
// goes on.
void click(juce::Button& button)
{
    button.triggerClick();
    ASSERT_TRUE(runPostedMessages());
}

/** A view in a row: sized, subscribed to its client and enabled as the row does it. */
struct Row
{
    // Mirrors the row: the standard 66 by 141 size, the subscription, a client pointer only when
    // the subscription is non-empty, then enabled controls.
    explicit Row(FakeAirplayClient& client)
    {
        view.setSize(66, 141);
        view.subscription = client.subscribe(&view);
        view.client = view.subscription.isEmpty() ? nullptr : &client;
        view.setControlsEnabled(true);
    }

    juce::Button& solo() { return buttonOf(view, "btnSolo"); }
    juce::Button& mute() { return buttonOf(view, "btnMute"); }

    SoloMuteView view;
};

class SoloMuteViewTest : public ::testing::Test
{
protected:
    // Only restricted access is switched off; exclusive solo stays as the fake starts it.
    SoloMuteViewTest() { server.setRestrictedAccessActive(false); }

    FakeAirplayServer server; // exclusive solo on, as the receiver starts
};

// ---------------------------------------------------------------------------------------
struct SwitchCase
{
    const char* name;
    const char* button;
    Commands expected; // after two clicks
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class SoloMuteSwitches : public SoloMuteViewTest, public ::testing::WithParamInterface<SwitchCase>
{
};

// Two clicks turn the switch on and then off again, and each must send its own state, so the
// client sees a true followed by a false.
TEST_P(SoloMuteSwitches, SendTheToggleStateToTheClient)
{
    auto& client = server.connectClient(DacpId(1));
    Row row(client);
    auto& button = buttonOf(row.view, GetParam().button);

    click(button);
    EXPECT_TRUE(button.getToggleState());
    click(button);
    EXPECT_FALSE(button.getToggleState());

    EXPECT_EQ(client.commands, GetParam().expected);
}

// The name generator makes each case's name the test suffix, so results read Solo and Mute.
INSTANTIATE_TEST_SUITE_P(SoloMuteView, SoloMuteSwitches,
                         ::testing::Values(SwitchCase { "Solo", "btnSolo", { "setSolo true", "setSolo false" } },
                                           SwitchCase { "Mute", "btnMute", { "setMute true", "setMute false" } }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoloMuteViewTest, CallsNothingWhileUnsubscribedOrDisabled)
{
    auto& client = server.connectClient(DacpId(1));
    Row row(client);

    // The client pointer stays set while the subscription is emptied; the view must go by the
    // subscription and call nothing.
    row.view.subscription.reset(); // the client pointer alone does not count
    click(row.solo());
    click(row.mute());
    EXPECT_EQ(client.commands, Commands {});

    // The second row shares the client, so the final empty check also covers the first row's
    // clicks; a disabled row changes neither its toggles nor the client.
    Row idle(client);
    idle.view.setControlsEnabled(false);
    click(idle.solo());
    click(idle.mute());
    EXPECT_FALSE(idle.solo().getToggleState());
    EXPECT_FALSE(idle.mute().getToggleState());
    EXPECT_EQ(client.commands, Commands {});
}

TEST_F(SoloMuteViewTest, ExclusiveSoloTurnsTheOtherRowsSwitchOffWithoutItCallingItsClient)
{
    auto& a = server.connectClient(DacpId(1));
    auto& b = server.connectClient(DacpId(2));
    Row rowA(a);
    Row rowB(b);

    // B solos first, then A; exclusive solo turns B's switch off, but B's client still sees only
    // its own setSolo true, never a false sent by the view.
    click(rowB.solo());
    click(rowA.solo());

    EXPECT_TRUE(rowA.solo().getToggleState());
    EXPECT_FALSE(rowB.solo().getToggleState());
    EXPECT_EQ(a.commands, Commands { "setSolo true" });
    EXPECT_EQ(b.commands, Commands { "setSolo true" });
}

TEST_F(SoloMuteViewTest, SubscriptionReplaysTheSoloState)
{
    auto& client = server.connectClient(DacpId(1));
    // The solo state is set before any view subscribes, so the subscription has to replay it.
    client.setSolo(true);

    Row row(client);

    EXPECT_TRUE(row.solo().getToggleState());
}

// ---------------------------------------------------------------------------------------
TEST_F(SoloMuteViewTest, AViewSubscribedToAMutedClientShowsItMutedAndOneClickUnmutes)
{
    auto& client = server.connectClient(DacpId(1));
    {
        Row closedEditor(client);
        click(closedEditor.mute());
    }
    ASSERT_TRUE(client.isMuted());

    Row reopened(client);
    EXPECT_TRUE(reopened.mute().getToggleState());

    click(reopened.mute());
    EXPECT_FALSE(client.isMuted());
    EXPECT_EQ(client.commands, (Commands { "setMute true", "setMute false" }));
}

TEST_F(SoloMuteViewTest, ARowThatTakesAnotherClientShowsThatClientsMuteState)
{
    auto& muted = server.connectClient(DacpId(1));
    auto& unmuted = server.connectClient(DacpId(2));
    muted.setMute(true);
    Row row(muted);
    ASSERT_TRUE(row.mute().getToggleState());

    // Assigning a new subscription and client retargets the row, and the mute switch must show the
    // new client's state at once.
    row.view.subscription = unmuted.subscribe(&row.view);
    row.view.client = &unmuted;

    EXPECT_FALSE(row.mute().getToggleState());
}

TEST_F(SoloMuteViewTest, DisablingClearsBothSwitchesAndEnablingChangesNone)
{
    auto& client = server.connectClient(DacpId(1));
    Row row(client);
    click(row.solo());
    click(row.mute());

    // Disabling clears both toggles without sending false to the client, so the commands stay the
    // two trues from the clicks.
    row.view.setControlsEnabled(false);
    EXPECT_FALSE(row.solo().isEnabled());
    EXPECT_FALSE(row.mute().isEnabled());
    EXPECT_FALSE(row.solo().getToggleState());
    EXPECT_FALSE(row.mute().getToggleState());

    row.view.setControlsEnabled(true);
    EXPECT_TRUE(row.solo().isEnabled());
    EXPECT_FALSE(row.solo().getToggleState());
    EXPECT_FALSE(row.mute().getToggleState());
    EXPECT_EQ(client.commands, (Commands { "setSolo true", "setMute true" }));
}

TEST(SoloMuteViewLayout, PlacesTheSwitchesInTheStandardRow)
{
    SoloMuteView view;
    view.setSize(66, 141);

    // In the 141-high row the switches are 38 high and full width, solo at 30 and mute at 87, 19
    // apart.
    EXPECT_EQ(findChildNamed(view, "btnMute")->getBounds(), juce::Rectangle<int>(0, 87, 66, 38));
    EXPECT_EQ(findChildNamed(view, "btnSolo")->getBounds(), juce::Rectangle<int>(0, 30, 66, 38));
}

// ---------------------------------------------------------------------------------------
TEST_F(SoloMuteViewTest, OffShowsAnAccentLetterAndOnAnAccentTile)
{
    auto& client = server.connectClient(DacpId(1));
    Row row(client);
    const auto area = row.solo().getBounds();

    // Renders before and after turning solo on and counts pixels near each colour only inside the
    // solo button's area.
    const auto off = renderComponent(row.view);
    click(row.solo());
    const auto on = renderComponent(row.view);

    const auto accentOff = countPixelsNear(off, area, Palette::accent);
    const auto accentOn = countPixelsNear(on, area, Palette::accent);
    // Off must show a letter of more than 20 accent pixels, on more than twice that for the tile,
    // and off more dark fill than accent.
    EXPECT_GT(accentOff, 20) << "the letter";
    EXPECT_GT(accentOn, 2 * accentOff) << "the tile";
    EXPECT_GT(countPixelsNear(off, area, Palette::controlFill), accentOff) << "the dark tile";
}
} // namespace

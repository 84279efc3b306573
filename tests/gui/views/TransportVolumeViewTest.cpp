// test-labels: gui
#include "gui/components/Palette.h"
#include "gui/views/TransportVolumeView.h"
#include "solo/SharedSoloState.h"
#include "support/ComponentLookup.h"
#include "support/FakeAirplayClient.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using tandrel::test::countPixelsNear;
using tandrel::test::FakeAirplayClient;
using tandrel::test::findChildNamed;
using tandrel::test::findChildOfType;
using tandrel::test::renderComponent;
using tandrel::test::runPostedMessages;

using Commands = std::vector<std::string>;

/** Subscribes the view as its row does: the handle in the base, the client beside it. */
void subscribe(TransportVolumeView& view, IAirplayClient& client)
{
    view.subscription = client.subscribe(&view);
    // The pointer is null whenever the subscription is empty, so only the handle decides whether
    // the view has a client.
    view.client = view.subscription.isEmpty() ? nullptr : &client;
}

/** A click, then whatever it posted: a volume step's slider notification comes one
    message after the click itself. */
void clickAndSettle(juce::Button& button)
{
    // The first drain runs the click and the second the slider notification it posted; with one
    // drain a volume step would not reach the client yet.
    button.triggerClick();
    ASSERT_TRUE(runPostedMessages());
    ASSERT_TRUE(runPostedMessages());
}

double volumeOf(const std::string& command)
{
    // Reads the number after the "setVolume " prefix; std::stod throws if nothing numeric follows
    // it.
    return std::stod(command.substr(std::string("setVolume ").size()));
}

juce::MouseEvent mouseEventAt(juce::Component& target, juce::Point<float> position)
{
    // A left-button event at a position in the target's own coordinates, with one click, so
    // mouseDown and mouseUp can be called directly without a real mouse.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &target, &target, juce::Time(), position, juce::Time(), 1, false);
}

/** A view in a standard row, subscribed to a client and enabled as the row does it. */
class TransportVolumeViewTest : public ::testing::Test
{
protected:
    TransportVolumeViewTest()
    {
        // The size is set before subscribing, so the controls are laid out as in a standard row
        // when the replayed state arrives.
        view.setSize(181, 141);
        subscribe(view, client);
        view.setControlsEnabled(true);
    }

    juce::DrawableButton& button(const char* name)
    {
        auto* found = findChildNamed<juce::DrawableButton>(view, name);
        if (found == nullptr)
            throw std::runtime_error(std::string("no button ") + name);
        return *found;
    }

    juce::Slider& slider()
    {
        auto* found = findChildOfType<juce::Slider>(view);
        if (found == nullptr)
            throw std::runtime_error("no slider");
        return *found;
    }

    // Declared before the client, which is constructed from it; members initialise in declaration
    // order, and the view, declared last, is destroyed before the client it subscribed to.
    SharedSoloState soloState;
    FakeAirplayClient client { DacpId(1), soloState };
    TransportVolumeView view;
};

// ---------------------------------------------------------------------------------------
struct VolumeStepCase
{
    const char* name;
    double senderVolume;
    const char* button;
    double expectedSlider;
    std::optional<double> expectedSetVolume; // none: the client hears nothing
};

void PrintTo(const VolumeStepCase& c, std::ostream* os)
{
    *os << c.name;
}

class VolumeSteps : public TransportVolumeViewTest, public ::testing::WithParamInterface<VolumeStepCase>
{
};

// Steps are 3 apart within -30 to 0: -15 goes up to -12, and -28.5 goes down to -31.5, which is
// clamped to -30; at either end the value does not change, so nothing is sent.
TEST_P(VolumeSteps, MoveTheSliderAndReachTheClientOnlyWhenTheValueChanged)
{
    const auto& c = GetParam();
    // A sender report moves the slider without sending anything back.
    client.reportVolume(c.senderVolume);

    clickAndSettle(button(c.button));

    EXPECT_NEAR(slider().getValue(), c.expectedSlider, 1e-9);
    if (c.expectedSetVolume.has_value())
    {
        // Exactly one command, the step's setVolume.
        ASSERT_EQ(client.commands.size(), 1u);
        EXPECT_NEAR(volumeOf(client.commands[0]), *c.expectedSetVolume, 1e-9) << client.commands[0];
    }
    else
    {
        EXPECT_EQ(client.commands, Commands {});
    }
}

INSTANTIATE_TEST_SUITE_P(TransportVolumeView, VolumeSteps,
                         ::testing::Values(VolumeStepCase { "UpAtTop", 0.0, "btnVolUp", 0.0, std::nullopt },
                                           VolumeStepCase { "DownAtBottom", -30.0, "btnVolDown", -30.0, std::nullopt },
                                           VolumeStepCase { "DownClampsToSilence", -28.5, "btnVolDown", -30.0, -30.0 },
                                           VolumeStepCase { "UpFromMiddle", -15.0, "btnVolUp", -12.0, -12.0 }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
struct SenderVolumeCase
{
    const char* name;
    double reported;
    double shown;
};

void PrintTo(const SenderVolumeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SenderVolumes : public TransportVolumeViewTest, public ::testing::WithParamInterface<SenderVolumeCase>
{
};

// Reports are clamped to the -30 to 0 range and snapped to tenths, for example -15.23 to -15.2,
// and the client hears none of them.
TEST_P(SenderVolumes, AreSnappedAndClampedAndNeverSentBack)
{
    const auto& c = GetParam();

    client.reportVolume(c.reported);
    ASSERT_TRUE(runPostedMessages());

    EXPECT_NEAR(slider().getValue(), c.shown, 1e-9);
    EXPECT_EQ(client.commands, Commands {});
}

INSTANTIATE_TEST_SUITE_P(TransportVolumeView, SenderVolumes,
                         ::testing::Values(SenderVolumeCase { "BelowRange", -40.0, -30.0 },
                                           SenderVolumeCase { "OffGrid", -15.23, -15.2 },
                                           SenderVolumeCase { "AboveRange", 6.0, 0.0 }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
TEST_F(TransportVolumeViewTest, SenderVolumeDoesNotMoveTheThumbWhileTheUserDragsIt)
{
    client.reportVolume(-20.0);
    auto& volume = slider();
    // The value the press lands on is read back afterwards rather than assumed from the track's
    // centre.
    const auto middle = volume.getLocalBounds().getCentre().toFloat();

    volume.mouseDown(mouseEventAt(volume, middle));
    ASSERT_GE(volume.getThumbBeingDragged(), 0);
    const auto dragged = volume.getValue();
    ASSERT_EQ(client.commands.size(), 1u) << "the drag itself reaches the client at once";
    EXPECT_NEAR(volumeOf(client.commands[0]), dragged, 1e-9);

    // A report during the drag is ignored, not queued, so the test reports -3 again after mouseUp
    // before expecting it shown.
    client.reportVolume(-3.0);
    EXPECT_EQ(volume.getValue(), dragged);

    volume.mouseUp(mouseEventAt(volume, middle));
    client.reportVolume(-3.0);
    EXPECT_NEAR(volume.getValue(), -3.0, 1e-9);
    // Still only the drag's own command; reports never echo back.
    EXPECT_EQ(client.commands.size(), 1u);
}

TEST_F(TransportVolumeViewTest, VolumeStepClickedJustBeforeTheRowChangesClientReachesTheNewClient)
{
    // -17 is -20 plus one step of 3: the step starts from the slider at click time, not from the
    // new client's -10, and its later notification goes to whichever client is current by then.
    client.reportVolume(-20.0);
    FakeAirplayClient next { DacpId(2), soloState };
    next.reportVolume(-10.0);

    // The click runs first, the change of client next, the step's notification last.
    button("btnVolUp").triggerClick();
    // Posted after the click's own message, so the change of client runs between the click and the
    // step's notification.
    juce::MessageManager::callAsync([this, &next] { subscribe(view, next); });
    ASSERT_TRUE(runPostedMessages());
    ASSERT_TRUE(runPostedMessages());

    EXPECT_EQ(client.commands, Commands {});
    ASSERT_EQ(next.commands.size(), 1u);
    EXPECT_NEAR(volumeOf(next.commands[0]), -17.0, 1e-9);
    // The step's value stays on the slider even though subscribing to the new client replays its
    // -10.
    EXPECT_NEAR(slider().getValue(), -17.0, 1e-9);

    next.reportVolume(-8.0); // once the step is through, the sender is shown again
    EXPECT_NEAR(slider().getValue(), -8.0, 1e-9);
}

// ---------------------------------------------------------------------------------------
struct TransportButtonCase
{
    const char* name;
    const char* button;
    const char* expectedCommand;
};

void PrintTo(const TransportButtonCase& c, std::ostream* os)
{
    *os << c.name;
}

class TransportButtons : public TransportVolumeViewTest, public ::testing::WithParamInterface<TransportButtonCase>
{
};

TEST_P(TransportButtons, CallTheClient)
{
    // Each transport button sends a single command; play sends true because the toggle was off
    // before the click.
    clickAndSettle(button(GetParam().button));
    EXPECT_EQ(client.commands, Commands { GetParam().expectedCommand });
}

INSTANTIATE_TEST_SUITE_P(TransportVolumeView, TransportButtons,
                         ::testing::Values(TransportButtonCase { "Previous", "btnPrev", "transportPrev" },
                                           TransportButtonCase { "Next", "btnNext", "transportNext" },
                                           TransportButtonCase { "Play", "btnPlayPause", "transportPlayPause true" }),
                         [](const auto& info) { return std::string(info.param.name); });

// The play command sent follows the toggle the click produces, and sender reports set the toggle
// without sending anything back.
TEST_F(TransportVolumeViewTest, PlayPauseFollowsTheSenderWithoutCallingIt)
{
    auto& playPause = button("btnPlayPause");

    clickAndSettle(playPause);
    EXPECT_TRUE(playPause.getToggleState());
    EXPECT_EQ(client.commands, Commands { "transportPlayPause true" });

    client.reportTransportState(IAirplayClient::TransportState::Playing); // the sender's echo
    EXPECT_TRUE(playPause.getToggleState());
    client.reportTransportState(IAirplayClient::TransportState::Paused);
    EXPECT_FALSE(playPause.getToggleState());
    ASSERT_TRUE(runPostedMessages());
    EXPECT_EQ(client.commands, Commands { "transportPlayPause true" });

    client.reportTransportState(IAirplayClient::TransportState::Playing);
    // After a Playing report the toggle is on, so this click turns it off and sends false.
    clickAndSettle(playPause);
    EXPECT_FALSE(playPause.getToggleState());
    EXPECT_EQ(client.commands, (Commands { "transportPlayPause true", "transportPlayPause false" }));
}

TEST_F(TransportVolumeViewTest, EnableAndResetRules)
{
    // An unsubscribed fresh view disables the transport buttons and the slider but leaves both
    // volume-step buttons enabled.
    TransportVolumeView fresh;
    for (const auto* name : { "btnPrev", "btnNext", "btnPlayPause" })
        EXPECT_FALSE(findChildNamed<juce::Button>(fresh, name)->isEnabled()) << name;
    EXPECT_FALSE(findChildOfType<juce::Slider>(fresh)->isEnabled());
    for (const auto* name : { "btnVolUp", "btnVolDown" })
        EXPECT_TRUE(findChildNamed<juce::Button>(fresh, name)->isEnabled()) << name;

    auto& playPause = button("btnPlayPause");
    client.reportTransportState(IAirplayClient::TransportState::Playing);
    ASSERT_TRUE(playPause.getToggleState());
    // Reset clears the play toggle without waiting for a report from the sender.
    view.reset();
    EXPECT_FALSE(playPause.getToggleState());

    client.reportTransportState(IAirplayClient::TransportState::Playing);
    // Disabling clears the play toggle and disables the slider, but the volume-step buttons stay
    // enabled.
    view.setControlsEnabled(false);
    EXPECT_FALSE(playPause.getToggleState());
    EXPECT_FALSE(slider().isEnabled());
    EXPECT_TRUE(button("btnVolUp").isEnabled());

    view.setControlsEnabled(true);
    EXPECT_TRUE(playPause.isEnabled());
    EXPECT_FALSE(playPause.getToggleState()) << "only the sender's next report turns it on again";
    EXPECT_EQ(client.commands, Commands {});
}

TEST_F(TransportVolumeViewTest, CallsNothingWhileUnsubscribedAndTheNextSubscriptionReplaysTheVolume)
{
    client.reportVolume(-12.0);
    // The client pointer stays set while the subscription is emptied, so every control below must
    // call nothing.
    view.subscription.reset(); // the client pointer alone does not count

    for (const auto* name : { "btnPrev", "btnNext", "btnPlayPause", "btnVolUp", "btnVolDown" })
        clickAndSettle(button(name));
    // A synchronous notification runs the slider's callback at once, and even that must not reach
    // the client.
    slider().setValue(-25.0, juce::sendNotificationSync);

    EXPECT_EQ(client.commands, Commands {});

    slider().setValue(-12.0, juce::dontSendNotification);
    // The steps still work on the slider alone: -12 down one step gives -15.
    clickAndSettle(button("btnVolDown"));
    EXPECT_NEAR(slider().getValue(), -15.0, 1e-9) << "the steps still move the slider";

    // Resubscribing replays the client's -12 over the local -15 without sending anything.
    subscribe(view, client);
    EXPECT_NEAR(slider().getValue(), -12.0, 1e-9);
    EXPECT_EQ(client.commands, Commands {});
}

// ---------------------------------------------------------------------------------------
struct LayoutCase
{
    const char* name;
    int width;
    int height;
    juce::Rectangle<int> volDown, volUp, slider, playPause, prev, next;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class TransportVolumeLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(TransportVolumeLayout, PlacesEveryControl)
{
    const auto& c = GetParam();
    TransportVolumeView view;
    view.setSize(c.width, c.height);

    EXPECT_EQ(findChildNamed(view, "btnVolDown")->getBounds(), c.volDown);
    EXPECT_EQ(findChildNamed(view, "btnVolUp")->getBounds(), c.volUp);
    EXPECT_EQ(findChildOfType<juce::Slider>(view)->getBounds(), c.slider);
    EXPECT_EQ(findChildNamed(view, "btnPlayPause")->getBounds(), c.playPause);
    EXPECT_EQ(findChildNamed(view, "btnPrev")->getBounds(), c.prev);
    EXPECT_EQ(findChildNamed(view, "btnNext")->getBounds(), c.next);
}

// Worked layout: the play button is centred, (181 - 33) / 2 = 74 and 103 at 240 wide; previous
// stays at 9 and next at width minus 34; volume up sits at width minus 45; the taller row moves
// everything down by 200 - 141 = 59.
INSTANTIATE_TEST_SUITE_P(
    TransportVolumeView, TransportVolumeLayout,
    ::testing::Values(LayoutCase { "StandardRow", 181, 141, { -8, 113, 50, 20 }, { 136, 113, 50, 20 }, { 0, 90, 181, 31 },
                                   { 74, 43, 33, 33 }, { 9, 40, 25, 40 }, { 147, 40, 25, 40 } },
                      LayoutCase { "Taller", 240, 200, { -8, 172, 50, 20 }, { 195, 172, 50, 20 }, { 0, 149, 240, 31 },
                                   { 103, 102, 33, 33 }, { 9, 99, 25, 40 }, { 206, 99, 25, 40 } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
TEST_F(TransportVolumeViewTest, IconsAreDrawnInTheAccentWhileEnabledAndGreyWhileDisabled)
{
    // -15 keeps the thumb in the middle, so it does not cover the volume-step buttons' pixels.
    client.reportVolume(-15.0); // the thumb in the middle, clear of the volume-step buttons
    const auto enabled = renderComponent(view);
    for (const auto* name : { "btnPrev", "btnNext", "btnPlayPause" })
        EXPECT_GT(countPixelsNear(enabled, button(name).getBounds(), Palette::accent), 10) << name;
    for (const auto* name : { "btnVolUp", "btnVolDown" })
    {
        // The volume-step icons are drawn grey even while enabled and never in the accent colour.
        EXPECT_GT(countPixelsNear(enabled, button(name).getBounds(), Palette::disabled), 3) << name;
        EXPECT_EQ(countPixelsNear(enabled, button(name).getBounds(), Palette::accent), 0) << name;
    }

    client.reportTransportState(IAirplayClient::TransportState::Playing);
    const auto playing = renderComponent(view);
    // While playing the button shows pause bars, still in the accent colour.
    EXPECT_GT(countPixelsNear(playing, button("btnPlayPause").getBounds(), Palette::accent), 10) << "the pause bars";

    view.setControlsEnabled(false);
    const auto disabled = renderComponent(view);
    // Once disabled, the transport icons lose all accent pixels and are drawn in the grey used for
    // disabled controls.
    for (const auto* name : { "btnPrev", "btnNext", "btnPlayPause" })
    {
        EXPECT_EQ(countPixelsNear(disabled, button(name).getBounds(), Palette::accent), 0) << name;
        EXPECT_GT(countPixelsNear(disabled, button(name).getBounds(), Palette::disabled), 10) << name;
    }
}
} // namespace

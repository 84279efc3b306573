// test-labels: gui
#include "gui/components/MessageContainer.h"
#include "gui/components/Palette.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace
{
using Result = MessageComponent::Result;
using tandrel::test::pumpFor;
using tandrel::test::pumpUntil;

// Each test gets its own MessageContainer with bounds set, so messages added to it are laid out
// and can be clicked.
class MessagesFixture : public ::testing::Test
{
protected:
    // 800 is wider than 670, so every message gets its full 650-pixel width, centred at x = (800 -
    // 650) / 2 = 75.
    MessagesFixture() { container.setBounds(0, 0, 800, 594); }

    // Adds a warning. The empty default text leaves the message without an action button, and the
    // 5-second default starts a countdown. The callback is moved into the container, which calls
    // it with the outcome.
    void add(const std::string& title, const std::string& text = {}, int seconds = 5,
             MessageComponent::Callback callback = {})
    {
        container.addMessageComponent(MessageComponent::warning, title, text, seconds, std::move(callback));
    }

    // triggerClick only posts the click to the message loop, so the pump lets the click, its
    // callbacks and any removal it causes run before the test checks.
    void clickAndWait(juce::Button& button)
    {
        button.triggerClick();
        pumpFor(std::chrono::milliseconds(30));
    }

    MessageContainer container;
};

// Merging depends on the title and the action text: the second add must not create a message, only
// register its callback and raise the repeat count.
TEST_F(MessagesFixture, EqualAddsMergeIntoOneMessageWhoseCallbacksAllHearTheDismissal)
{
    std::vector<std::string> heard;
    add("Currently Tandrel does not support Apple Music", {}, 5,
        [&](Result r) { heard.push_back("first " + std::to_string(r)); });
    add("Currently Tandrel does not support Apple Music", {}, 5,
        [&](Result r) { heard.push_back("second " + std::to_string(r)); });

    ASSERT_EQ(container.getNumMessages(), 1);
    auto* message = container.getMessage(0);
    // The repeat count shows in the title: two equal adds give "[2 times]".
    EXPECT_EQ(message->getDisplayTitle(), "Currently Tandrel does not support Apple Music [2 times]");

    // Dismissing calls every registered callback in the order they were added, each with the
    // dismissal result (printed as 1 here), and then removes the message.
    clickAndWait(message->getDismissButton());
    EXPECT_EQ(heard, (std::vector<std::string> { "first 1", "second 1" }));
    EXPECT_EQ(container.getNumMessages(), 0);
}

// An error with the same title and action text merges into the earlier warning, whose type is
// kept. A different action text starts a second message.
TEST_F(MessagesFixture, TypeIsNotComparedButTheActionTextIs)
{
    add("Bug report", "Ok");
    container.addMessageComponent(MessageComponent::error, "Bug report", "Ok", 5, {});
    add("Bug report", "Retry");
    ASSERT_EQ(container.getNumMessages(), 2);
    EXPECT_EQ(container.getMessage(0)->getType(), MessageComponent::warning);
    EXPECT_EQ(container.getMessage(0)->getRepeatCount(), 2);
    EXPECT_EQ(container.getMessage(1)->getRepeatCount(), 1);
}

TEST_F(MessagesFixture, ActionButtonReportsAClickAndLeavesTheMessage)
{
    std::vector<Result> heard;
    // seconds -1 gives no countdown, so the message cannot time out while the test waits for the
    // click.
    add("Ok test message", "Ok", -1, [&](Result r) { heard.push_back(r); });
    auto* message = container.getMessage(0);
    // The action button shows only because the action text "Ok" is not empty.
    ASSERT_TRUE(message->getActionButton().isVisible());

    // Unlike the dismiss button, the action button reports buttonClicked and leaves the message in
    // place.
    clickAndWait(message->getActionButton());
    EXPECT_EQ(heard, std::vector<Result> { MessageComponent::buttonClicked });
    EXPECT_EQ(container.getNumMessages(), 1);
}

// Callbacks may change the container while a message is notifying: the first one merges a repeat
// into this message and then removes it by title and action text.
TEST_F(MessagesFixture, NotifySurvivesCallbacksThatAddARepeatOrRemoveTheMessage)
{
    std::vector<std::string> heard;
    add("Busy", {}, 5, [&](Result) {
        heard.push_back("first");
        // Merges into this very message while it notifies.
        add("Busy", {}, 5, [&](Result) { heard.push_back("late"); });
        container.removeMessageComponent("Busy", {});
    });
    add("Busy", {}, 5, [&](Result) { heard.push_back("second"); });

    auto* message = container.getMessage(0);
    // notify is called directly, so everything it triggers happens synchronously, before the
    // checks.
    message->notify(MessageComponent::dismissed);
    // Out of view at once; the callbacks registered when notify began were all called.
    EXPECT_EQ(heard, (std::vector<std::string> { "first", "second" }));
    EXPECT_EQ(container.getNumMessages(), 0);
    // The message is only detached here, not yet deleted, so the pointer is still usable. The pump
    // lets its deferred deletion run before the fixture's container goes away.
    EXPECT_EQ(message->getParentComponent(), nullptr);
    pumpFor(std::chrono::milliseconds(20));
}

// ---------------------------------------------------------------------------------------
// The countdown, driven tick by tick. `repeatAfterTick` merges a repeat after that many ticks.
struct CountdownCase
{
    const char* name;
    int seconds;
    // The tick index before which a repeat is merged in; nullopt means no repeat.
    std::optional<int> repeatAfterTicks;
    // The seconds passed with that repeat.
    int repeatSeconds;
    // The expected dismiss-button text after each tick, in order. The loop stops at the first
    // "gone".
    std::vector<std::string> textsAfterEachTick; // "gone" once dismissed
};

// Lets gtest print the case by its name in failure output instead of as raw bytes.
void PrintTo(const CountdownCase& c, std::ostream* os)
{
    *os << c.name;
}

class Countdown : public ::testing::TestWithParam<CountdownCase>
{
};

// The timer is never left to fire on its own. Each tick is one direct timerCallback call, so the
// test runs without waiting real seconds.
TEST_P(Countdown, ShowsTheSecondsLeftAndDismissesOnTheLastTick)
{
    const auto& c = GetParam();
    MessageContainer container;
    container.setBounds(0, 0, 800, 594);
    int dismissals = 0;
    container.addMessageComponent(MessageComponent::info, "Please enter your name.", {}, c.seconds,
                                  [&](Result r) { dismissals += r == MessageComponent::dismissed; });
    // SafePointer turns null once the message is deleted, so the final checks can tell a deleted
    // message from a live one without touching freed memory.
    juce::Component::SafePointer<MessageComponent> message(container.getMessage(0));
    // Only a positive seconds count starts the timer. With 0 and -1 the button shows a plain
    // "Dismiss" that never changes.
    EXPECT_EQ(message->isTimerRunning(), c.seconds > 0);
    if (c.seconds > 0)
    {
        // One-second interval: each tick takes one off the count shown.
        EXPECT_EQ(message->getTimerInterval(), 1000);
    }

    for (std::size_t tick = 0; tick < c.textsAfterEachTick.size(); ++tick)
    {
        // The repeat is merged before this tick's callback, so the tick then decrements the merged
        // count.
        if (c.repeatAfterTicks && static_cast<std::size_t>(*c.repeatAfterTicks) == tick)
        {
            container.addMessageComponent(MessageComponent::info, "Please enter your name.", {}, c.repeatSeconds, {});
            // Even a message without a countdown has its timer running after a repeat. In
            // RepeatOnNoCountdownStays the timer ticks, but the text stays "Dismiss" and the
            // message stays.
            EXPECT_TRUE(message->isTimerRunning());
        }
        message->timerCallback();
        const auto& expected = c.textsAfterEachTick[tick];
        if (expected == "gone")
        {
            EXPECT_EQ(container.getNumMessages(), 0) << "tick " << tick;
            // The last tick dismisses through the same callback path as the button, and does so
            // exactly once.
            EXPECT_EQ(dismissals, 1);
            break;
        }
        ASSERT_EQ(container.getNumMessages(), 1) << "tick " << tick;
        EXPECT_EQ(message->getDismissButton().getButtonText(), juce::String(expected)) << "tick " << tick;
    }
    pumpFor(std::chrono::milliseconds(20));
    // Checked after the pump, because a dismissed message is deleted only then. A message without
    // a countdown survives every tick with no dismissal.
    if (c.textsAfterEachTick.back() == "gone")
    {
        EXPECT_EQ(message, nullptr) << "a dismissed message is deleted once the tick is over";
    }
    else
    {
        EXPECT_NE(message, nullptr);
        EXPECT_EQ(dismissals, 0);
    }
}

// Worked case RepeatTakesTheLongerTime: 3 seconds show "Dismiss [3]" and tick 0 leaves 2. A
// 5-second repeat then raises the count to 5, tick 1 shows 4, and the sixth tick gives "gone".
// With a 1-second repeat the 2 seconds left are longer, so the count runs on unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, Countdown,
    ::testing::Values(
        CountdownCase { "ThreeSeconds", 3, std::nullopt, 0, { "Dismiss [2]", "Dismiss [1]", "gone" } },
        CountdownCase { "ZeroNeverCounts", 0, std::nullopt, 0, { "Dismiss", "Dismiss", "Dismiss", "Dismiss" } },
        CountdownCase { "MinusOneNeverCounts", -1, std::nullopt, 0, { "Dismiss", "Dismiss", "Dismiss" } },
        // Two seconds showing when a 5-second repeat arrives: it shows 5 and counts from there.
        CountdownCase { "RepeatTakesTheLongerTime",
                        3,
                        1,
                        5,
                        { "Dismiss [2]", "Dismiss [4]", "Dismiss [3]", "Dismiss [2]", "Dismiss [1]", "gone" } },
        CountdownCase { "ShorterRepeatKeepsTheCountdown", 3, 1, 1, { "Dismiss [2]", "Dismiss [1]", "gone" } },
        // A repeat restarts the timer of a message without countdown, which stays.
        CountdownCase { "RepeatOnNoCountdownStays", -1, 0, 0, { "Dismiss", "Dismiss", "Dismiss" } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CountdownText, ShowsTheSecondsBeforeTheFirstTick)
{
    // The countdown shows from construction, before any tick.
    MessageComponent message(MessageComponent::ok, "Sent", {}, 3, {});
    EXPECT_EQ(message.getDismissButton().getButtonText(), "Dismiss [3]");
    // addRepeat works without a container. The longer 5 replaces the 3 left, and the title counts
    // two.
    message.addRepeat(5, {});
    EXPECT_EQ(message.getDismissButton().getButtonText(), "Dismiss [5]");
    EXPECT_EQ(message.getDisplayTitle(), "Sent [2 times]");
}

// ---------------------------------------------------------------------------------------
struct LayoutCase
{
    const char* name;
    int containerWidth;
    juce::Rectangle<int> expectedMessage;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class ContainerLayout : public ::testing::TestWithParam<LayoutCase>
{
};

// The content fills the container and stays child 0, below the messages. Each message is 650 x 70
// when there is room, centred and 10 pixels below the top. Each next message sits 70 pixels lower.
TEST_P(ContainerLayout, PlacesMessagesCentredBelowTheTopEdge)
{
    MessageContainer container;
    auto content = std::make_unique<juce::Component>();
    auto* contentPointer = content.get();
    container.setContent(std::move(content));
    container.setBounds(0, 0, GetParam().containerWidth, 594);
    container.addMessageComponent(MessageComponent::ok, "one", {}, 0, {});
    container.addMessageComponent(MessageComponent::ok, "two", {}, 0, {});

    EXPECT_EQ(contentPointer->getBounds(), container.getLocalBounds());
    EXPECT_EQ(container.getIndexOfChildComponent(contentPointer), 0);
    EXPECT_EQ(container.getMessage(0)->getBounds(), GetParam().expectedMessage);
    EXPECT_EQ(container.getMessage(1)->getBounds(), GetParam().expectedMessage.translated(0, 70));
}

// Editor960 gives x = (960 - 650) / 2 = 155. At 670, the 650 width plus two 10-pixel margins just
// fit. Below that, the width shrinks to the container width minus 20, e.g. 400 - 20 = 380.
INSTANTIATE_TEST_SUITE_P(Widths, ContainerLayout,
                         ::testing::Values(LayoutCase { "Editor960", 960, { 155, 10, 650, 70 } },
                                           LayoutCase { "Exactly670", 670, { 10, 10, 650, 70 } },
                                           LayoutCase { "Narrow669", 669, { 10, 10, 649, 70 } },
                                           LayoutCase { "Narrow400", 400, { 10, 10, 380, 70 } }),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages stack from y = 10 in 70-pixel rows. Message 8 starts at 10 + 8 * 70 = 570. Message 9,
// at 640, gets only the 60 pixels left of 700. Later messages get height 0 but are still counted.
TEST(ContainerLayout, MessagesBeyondTheHeightGetNone)
{
    MessageContainer container;
    container.setBounds(0, 0, 960, 700);
    for (int i = 0; i < 12; ++i)
        container.addMessageComponent(MessageComponent::info, "message " + std::to_string(i), {}, 0, {});

    ASSERT_EQ(container.getNumMessages(), 12);
    EXPECT_EQ(container.getMessage(8)->getBounds(), juce::Rectangle<int>(155, 570, 650, 70));
    EXPECT_EQ(container.getMessage(9)->getBounds(), juce::Rectangle<int>(155, 640, 650, 60));
    EXPECT_EQ(container.getMessage(10)->getHeight(), 0);
    EXPECT_EQ(container.getMessage(11)->getHeight(), 0);
}

TEST(MessageLayout, ButtonsAndTitleAreaWithAndWithoutAction)
{
    MessageComponent withAction(MessageComponent::error, "Error: timeout", "Retry", 5, {});
    withAction.setBounds(0, 0, 650, 70);
    // The dismiss button is 90 x 30. It sits 20 pixels from the right edge (650 - 20 - 90 = 540)
    // and is centred vertically ((70 - 30) / 2 = 20).
    EXPECT_EQ(withAction.getDismissButton().getBounds(), juce::Rectangle<int>(540, 20, 90, 30));
    // Ends 10 pixels left of the dismiss button.
    EXPECT_EQ(withAction.getActionButton().getBounds(), juce::Rectangle<int>(440, 20, 90, 30));
    // The title area starts 26 pixels in from the left and top and ends 6 pixels before the action
    // button (26 + 408 = 434).
    EXPECT_EQ(withAction.getTitleArea(), juce::Rectangle<int>(26, 26, 408, 18));

    MessageComponent withoutAction(MessageComponent::error, "Error: timeout", {}, 5, {});
    withoutAction.setBounds(0, 0, 650, 70);
    // With empty action text, the action button is never added as a child, and the title area
    // gains its 90 pixels.
    EXPECT_EQ(withoutAction.getActionButton().getParentComponent(), nullptr);
    EXPECT_EQ(withoutAction.getTitleArea().getWidth(), 408 + 90);
}

// info and ok share the accent colour. A value outside the named types falls back to white.
TEST(MessageTypeColour, FollowsTheType)
{
    EXPECT_EQ(MessageComponent::getMessageTypeColour(MessageComponent::info), Palette::accent);
    EXPECT_EQ(MessageComponent::getMessageTypeColour(MessageComponent::ok), Palette::accent);
    EXPECT_EQ(MessageComponent::getMessageTypeColour(MessageComponent::warning), Palette::warning);
    EXPECT_EQ(MessageComponent::getMessageTypeColour(MessageComponent::error), Palette::error);
    EXPECT_EQ(MessageComponent::getMessageTypeColour(static_cast<MessageComponent::Type>(7)), juce::Colours::white);
}
} // namespace

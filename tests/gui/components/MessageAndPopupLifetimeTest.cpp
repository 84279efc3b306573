// test-labels: gui asan
// Messages and popups that end from inside their own handlers, and posted work that
// outlives its container. Run under AddressSanitizer: a use after free fails the test.
#include "gui/components/MessageContainer.h"
#include "gui/components/PopupViewContainer.h"
#include "support/MessagePump.h"
#include "support/ScenarioTable.h"

#include <gtest/gtest.h>

namespace
{
using Mode = PopupViewContainer::ShowMode;
using tandrel::test::pumpFor;
using tandrel::test::pumpUntil;
using tandrel::test::EventLog;
using tandrel::test::Scenario;
using tandrel::test::ScenarioTest;
using tandrel::test::scenarioName;

// A message whose action callback removes it must already be out of its parent inside the
// callback, yet still alive until the click has finished; its deletion happens later.
TEST(MessageLifetime, MessageThatRemovesItselfFromItsCallback)
{
    MessageContainer container;
    container.setBounds(0, 0, 960, 594);
    int calls = 0;
    // A SafePointer clears itself when its component is deleted, so the test can watch for the
    // deferred deletion without a dangling pointer.
    juce::Component::SafePointer<MessageComponent> message;
    container.addMessageComponent(MessageComponent::error, "Error: status 500", "Ok", 5,
                                  [&](MessageComponent::Result) {
                                      // An ASSERT in this callback returns only from the lambda,
                                      // not from the test; the test body then checks the call
                                      // count separately.
                                      ++calls;
                                      container.removeMessageComponent("Error: status 500", "Ok");
                                      // Out of view at once, deleted only once the click is over.
                                      ASSERT_NE(message, nullptr);
                                      EXPECT_EQ(message->getParentComponent(), nullptr);
                                      EXPECT_EQ(message->getTitle(), "Error: status 500");
                                  });
    // This is set before the click runs, so the pointer the callback checks is already filled in.
    message = container.getMessage(0);

    // triggerClick posts the click, so the callback runs only once pumpUntil turns the message
    // loop.
    message->getActionButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return message == nullptr; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(container.getNumMessages(), 0);
}

// One message ends through its dismiss button and the other through its countdown. In both cases
// the handler returns before the component is deleted.
TEST(MessageLifetime, DismissClickAndCountdownEndTheMessageAfterTheirHandlers)
{
    MessageContainer container;
    container.setBounds(0, 0, 960, 594);
    // The integer argument is the countdown; the second message gets 1, so a single timer tick
    // reaches its last second.
    container.addMessageComponent(MessageComponent::ok, "Sent", {}, 5, {});
    container.addMessageComponent(MessageComponent::info, "Please enter your name.", {}, 1, {});
    juce::Component::SafePointer<MessageComponent> clicked(container.getMessage(0));
    juce::Component::SafePointer<MessageComponent> counted(container.getMessage(1));

    clicked->getDismissButton().triggerClick();
    counted->timerCallback(); // the last second: dismissed from inside the timer callback
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(counted->getParentComponent(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return clicked == nullptr && counted == nullptr; }));
    EXPECT_EQ(container.getNumMessages(), 0);
}

// A dismissal and a second addition leave posted work queued. Destroying the container first and
// pumping afterwards checks that this work runs harmlessly once its container is gone.
TEST(MessageLifetime, ContainerGoneBeforeThePostedRelayoutAndDeletion)
{
    auto container = std::make_unique<MessageContainer>();
    container->addMessageComponent(MessageComponent::warning, "Refused", {}, 5, {});
    container->getMessage(0)->notify(MessageComponent::dismissed);
    container->addMessageComponent(MessageComponent::warning, "Second", {}, 5, {});
    container.reset();
    // No expectation follows: the test fails only through a crash or a sanitizer report while the
    // queued work runs.
    pumpFor(std::chrono::milliseconds(20));
}

// Each popup gets a name that the tests read back, and a fixed size.
std::unique_ptr<PopupView> makePopup(const juce::String& name)
{
    auto popup = std::make_unique<PopupView>();
    popup->setName(name);
    popup->setSize(500, 460);
    return popup;
}

class PopupLifetime : public ::testing::Test
{
protected:
    // The container is given the same fixed size as the message containers above.
    PopupLifetime() { container.setBounds(0, 0, 960, 594); }

    PopupViewContainer container;
};

// The Send handler closes the shown popup from inside its own click. The popup must be detached at
// once, leave the queue empty, and be deleted only later.
TEST_F(PopupLifetime, PopupClosedFromItsOwnButton)
{
    auto popup = makePopup("form");
    juce::Component::SafePointer<PopupView> form(popup.get());
    // As the bug report form does after a sent report.
    popup->addButton("Send", [this, &form] {
        container.closePopupView(nullptr, Mode::followUp);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->getParentComponent(), nullptr);
        EXPECT_EQ(container.getNumQueuedPopupViews(), 0);
    });
    container.showPopupView(popup, Mode::enqueue);

    // The tests take child 1 as the button added through addButton, as buttonOf does below.
    juce::Component::SafePointer<juce::Button> send(dynamic_cast<juce::Button*>(form->getChildComponent(1)));
    ASSERT_NE(send, nullptr);
    send->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return form == nullptr; }));
    EXPECT_EQ(container.getNumQueuedPopupViews(), 0);
}

// The about popup's button shows the form in followUp mode from inside its own handler. The about
// popup must detach at once, be deleted later, and leave the form shown.
TEST_F(PopupLifetime, PopupReplacedFromItsOwnButtonAndClosedThroughOnClose)
{
    auto about = makePopup("about");
    juce::Component::SafePointer<PopupView> aboutPointer(about.get());
    // As the about popup's "Report Bug" does: the new popup follows up from the handler.
    about->addButton("Report Bug", [this, &aboutPointer] {
        auto form = makePopup("form");
        container.showPopupView(form, Mode::followUp);
        ASSERT_NE(aboutPointer, nullptr);
        EXPECT_EQ(aboutPointer->getParentComponent(), nullptr);
    });
    container.showPopupView(about, Mode::ifIdle);

    dynamic_cast<juce::Button*>(aboutPointer->getChildComponent(1))->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return aboutPointer == nullptr; }));
    ASSERT_NE(container.getShownPopupView(), nullptr);
    EXPECT_EQ(container.getShownPopupView()->getName(), "form");

    // A close asked twice through onClose closes once.
    auto* form = container.getShownPopupView();
    form->onClose();
    form->onClose();
    // The extra pump after the queue empties lets a second posted close run, and it must then do
    // nothing.
    ASSERT_TRUE(pumpUntil([&] { return container.getNumQueuedPopupViews() == 0; }));
    pumpFor(std::chrono::milliseconds(10));
}

// ---------------------------------------------------------------------------------------
// A second click that was already posted (a double click, a key press, an accessibility
// action) arrives after its first click has retired the message or popup, but before the
// posted deletion: a retired component's buttons do nothing.

std::string resultName(MessageComponent::Result result)
{
    return result == MessageComponent::dismissed ? "dismissed" : "buttonClicked";
}

// log is captured by reference, so it must outlive the container. In each scenario it is declared
// first and therefore destroyed last. prefix is copied into the callback.
MessageComponent::Callback logResult(EventLog& log, std::string prefix = {})
{
    return [&log, prefix](MessageComponent::Result r) { log.push_back(prefix + resultName(r)); };
}

/** Runs the posted clicks and closes, the deletion of the retired component and whatever
    those post in turn. */
template <typename ComponentType>
void runUntilDeleted(const juce::Component::SafePointer<ComponentType>& retired)
{
    // The result of pumpUntil is ignored here; each scenario judges the outcome through its log.
    // The extra 10 ms runs whatever the deletion posted in turn.
    pumpUntil([&] { return retired == nullptr; });
    pumpFor(std::chrono::milliseconds(10));
}

// triggerClick posts its click, so both clicks are queued before either runs, and the second
// arrives after the first has retired the component.
void clickTwice(juce::Button& button)
{
    button.triggerClick();
    button.triggerClick();
}

juce::Button* buttonOf(PopupView& popup)
{
    return dynamic_cast<juce::Button*>(popup.getChildComponent(1));
}

// Two identical warnings are added, each with a callback labelled by occurrence. The expected log
// shows that each callback runs once, however many dismiss clicks arrive.
EventLog dismissMergedMessageTwice()
{
    EventLog log;
    MessageContainer container;
    container.setBounds(0, 0, 960, 594);
    for (const std::string occurrence : { "first", "second" })
        container.addMessageComponent(MessageComponent::warning, "Refused", {}, 5, logResult(log, occurrence + ": "));
    juce::Component::SafePointer<MessageComponent> message(container.getMessage(0));

    clickTwice(message->getDismissButton());
    runUntilDeleted(message);
    return log;
}

// The action removes its own message, so the second queued click must not call the callback again.
// The log must then hold a single buttonClicked.
EventLog actionThatRemovesItsMessageClickedTwice()
{
    EventLog log;
    MessageContainer container;
    container.setBounds(0, 0, 960, 594);
    container.addMessageComponent(MessageComponent::error, "Error: status 500", "Retry", 5,
                                  [&](MessageComponent::Result r) {
                                      log.push_back(resultName(r));
                                      container.removeMessageComponent("Error: status 500", "Retry");
                                  });
    juce::Component::SafePointer<MessageComponent> message(container.getMessage(0));

    clickTwice(message->getActionButton());
    runUntilDeleted(message);
    return log;
}

// The posted click arrives after the synchronous timer tick has already retired the message, so
// only one dismissed entry is logged.
EventLog dismissClickWhileTheCountdownEnds()
{
    EventLog log;
    MessageContainer container;
    container.setBounds(0, 0, 960, 594);
    container.addMessageComponent(MessageComponent::info, "Please enter your name.", {}, 1, logResult(log));
    juce::Component::SafePointer<MessageComponent> message(container.getMessage(0));

    // A click on its way while the last second of the countdown ends.
    message->getDismissButton().triggerClick();
    message->timerCallback();
    runUntilDeleted(message);
    return log;
}

EventLog sendThatClosesItsPopupClickedTwice()
{
    EventLog log;
    PopupViewContainer container;
    container.setBounds(0, 0, 960, 594);
    // A form shown with another popup waiting behind it.
    auto form = makePopup("form");
    // The form is made closable again only after the second popup is queued behind it.
    form->setClosable(false);
    form->addButton("Send", [&] {
        log.push_back("send");
        container.closePopupView(nullptr, Mode::followUp);
    });
    juce::Component::SafePointer<PopupView> shownForm(form.get());
    container.showPopupView(form, Mode::enqueue);
    auto waiting = makePopup("waiting");
    container.showPopupView(waiting, Mode::enqueue);
    shownForm->setClosable(true);

    clickTwice(*buttonOf(*shownForm));
    runUntilDeleted(shownForm);
    auto* shown = container.getShownPopupView();
    // The log records which popup is shown after the form is deleted; the expected one is the
    // waiting popup, which the second click must not close.
    log.push_back("shown: " + (shown != nullptr ? shown->getName() : juce::String("none")).toStdString());
    return log;
}

// The close that Escape posts runs before the button's posted click, so the handler never logs,
// and the container ends idle with no overlay.
EventLog buttonOfAPopupClosedByEscape()
{
    EventLog log;
    PopupViewContainer container;
    container.setBounds(0, 0, 960, 594);
    auto about = makePopup("about");
    about->addButton("Report Bug", [&] { log.push_back("report bug"); });
    juce::Component::SafePointer<PopupView> shown(about.get());
    container.showPopupView(about, Mode::ifIdle);

    // The close that Escape posts runs before the click.
    shown->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    buttonOf(*shown)->triggerClick();
    runUntilDeleted(shown);
    log.push_back(container.isOverlayShown() ? "overlay shown" : "idle");
    return log;
}

TEST_P(ScenarioTest, RunsAsExpected)
{
    // Each scenario's run function returns its event log, which must match the expected entries
    // exactly and in order.
    EXPECT_EQ(GetParam().run(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(RetiredButtons, ScenarioTest,
                         ::testing::Values(Scenario { "MergedMessageDismissedTwice", dismissMergedMessageTwice,
                                                      { "first: dismissed", "second: dismissed" } },
                                           Scenario { "ActionThatRemovesItsMessageClickedTwice",
                                                      actionThatRemovesItsMessageClickedTwice, { "buttonClicked" } },
                                           Scenario { "DismissClickWhileTheCountdownEnds",
                                                      dismissClickWhileTheCountdownEnds, { "dismissed" } },
                                           // The second click would close the popup that was waiting.
                                           Scenario { "SendThatClosesItsPopupClickedTwice",
                                                      sendThatClosesItsPopupClickedTwice, { "send", "shown: waiting" } },
                                           Scenario { "ButtonOfAPopupClosedByEscape", buttonOfAPopupClosedByEscape,
                                                      { "idle" } }),
                         scenarioName);

// A close through onClose and a direct closePopupView both leave posted work. Destroying the
// container before pumping checks that this work does nothing once the container is gone.
TEST(PopupContainerGone, PostedCloseAndOverlayAdditionDoNothing)
{
    auto gone = std::make_unique<PopupViewContainer>();
    auto popup = makePopup("about");
    gone->showPopupView(popup, Mode::enqueue);
    gone->getShownPopupView()->onClose();
    gone->closePopupView(nullptr, Mode::enqueue); // a deletion is posted too
    gone.reset();
    pumpFor(std::chrono::milliseconds(20));
}
} // namespace

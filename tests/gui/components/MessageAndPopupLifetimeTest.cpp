// test-labels: gui asan
// Messages and popups that end from inside their own handlers, and posted work that
// outlives its container. Run under AddressSanitizer: a use after free fails the test.
#include "gui/components/MessageContainer.h"
#include "gui/components/PopupViewContainer.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
using Mode = PopupViewContainer::ShowMode;
using tandrel::test::pumpFor;
using tandrel::test::pumpUntil;

TEST(MessageLifetime, MessageThatRemovesItselfFromItsCallback)
{
    MessageContainer container;
    container.setBounds(0, 0, 960, 594);
    int calls = 0;
    juce::Component::SafePointer<MessageComponent> message;
    container.addMessageComponent(MessageComponent::error, "Error: status 500", "Ok", 5,
                                  [&](MessageComponent::Result) {
                                      ++calls;
                                      container.removeMessageComponent("Error: status 500", "Ok");
                                      // Out of view at once, deleted only once the click is over.
                                      ASSERT_NE(message, nullptr);
                                      EXPECT_EQ(message->getParentComponent(), nullptr);
                                      EXPECT_EQ(message->getTitle(), "Error: status 500");
                                  });
    message = container.getMessage(0);

    message->getActionButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return message == nullptr; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(container.getNumMessages(), 0);
}

TEST(MessageLifetime, DismissClickAndCountdownEndTheMessageAfterTheirHandlers)
{
    MessageContainer container;
    container.setBounds(0, 0, 960, 594);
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

TEST(MessageLifetime, ContainerGoneBeforeThePostedRelayoutAndDeletion)
{
    auto container = std::make_unique<MessageContainer>();
    container->addMessageComponent(MessageComponent::warning, "Refused", {}, 5, {});
    container->getMessage(0)->notify(MessageComponent::dismissed);
    container->addMessageComponent(MessageComponent::warning, "Second", {}, 5, {});
    container.reset();
    pumpFor(std::chrono::milliseconds(20));
}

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
    PopupLifetime() { container.setBounds(0, 0, 960, 594); }

    PopupViewContainer container;
};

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

    juce::Component::SafePointer<juce::Button> send(dynamic_cast<juce::Button*>(form->getChildComponent(1)));
    ASSERT_NE(send, nullptr);
    send->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return form == nullptr; }));
    EXPECT_EQ(container.getNumQueuedPopupViews(), 0);
}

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
    ASSERT_TRUE(pumpUntil([&] { return container.getNumQueuedPopupViews() == 0; }));
    pumpFor(std::chrono::milliseconds(10));
}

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

/*
 * Stacks notices over one content component. addMessageComponent folds a notice with the same
 * title and text into the listed one, or adds a new message whose onDismiss retires it. retire
 * unlists a message and hands its ownership to `retired`. resized gives the content the full
 * bounds and stacks the messages from the top, centred horizontally.
 */
#include "gui/components/MessageContainer.h"

#include "gui/components/CustomLookAndFeel.h"

MessageContainer::~MessageContainer()
{
    // Messages go first, last first, then the content.
    messages.clear(true);
    content.reset();
}

void MessageContainer::setContent(std::unique_ptr<juce::Component> newContent)
{
    if (content != nullptr)
        removeChildComponent(content.get());
    content = std::move(newContent);

    if (content != nullptr)
    {
        // Index 0 puts the content behind every message in z-order.
        addAndMakeVisible(*content, 0);
        content->setLookAndFeel(&getSharedLookAndFeel());
    }
    resized();
}

void MessageContainer::addMessageComponent(MessageComponent::Type type, const std::string& title,
                                           const std::string& text, int seconds,
                                           MessageComponent::Callback&& callback)
{
    for (auto* message : messages)
    {
        // Only title and text are compared, as std::string. An equal notice of another type or
        // countdown therefore merges into the first one and keeps that one's type.
        if (message->getTitle().toStdString() == title && message->getText().toStdString() == text)
        {
            message->addRepeat(seconds, std::move(callback));
            return;
        }
    }

    auto* message = messages.add(std::make_unique<MessageComponent>(type, juce::String::fromUTF8(title.c_str()),
                                                                    juce::String::fromUTF8(text.c_str()), seconds,
                                                                    std::move(callback)));

    // The lambda holds a SafePointer to the container and a raw pointer to the message; retire
    // ignores a message that is no longer listed. The relayout is posted, so resized runs on the
    // message loop after notify has returned, and only if the container still exists.
    message->onDismiss = [container = juce::Component::SafePointer<MessageContainer>(this), message] {
        if (container == nullptr)
            return;
        container->retire(message);
        juce::MessageManager::callAsync([container] {
            if (container != nullptr)
                container->resized();
        });
    };

    addAndMakeVisible(message);
    resized();
}

void MessageContainer::removeMessageComponent(const juce::String& title, const juce::String& text)
{
    // Only the first message matching both title and text is retired. Its callbacks are not
    // called, and no relayout happens here.
    for (auto* message : messages)
    {
        if (message->getTitle() == title && message->getText() == text)
        {
            retire(message);
            return;
        }
    }
}

void MessageContainer::retire(MessageComponent* message)
{
    // A message may be dismissed twice (a callback removed it, then its own dismissal ends):
    // only one that is still listed is taken out.
    if (!messages.contains(message))
        return;

    // Stopping the timer and clearing onDismiss first keeps a retired message from dismissing
    // itself again through its countdown.
    message->stopTimer();
    message->onDismiss = nullptr;
    messages.removeObject(message, false);
    retired.retire(std::unique_ptr<juce::Component>(message));
}

void MessageContainer::resized()
{
    const auto b = getLocalBounds();
    if (content != nullptr)
        content->setBounds(b);

    const auto w = b.getWidth();
    const auto h = b.getHeight();
    // A width of 500 gives 480-wide messages at left 10; a width of 1000 gives 650 at left 175.
    // Each message is at most 70 tall and stacked from y 10. Once the height runs out, later
    // messages get height 0.
    const auto messageWidth = w < 670 ? juce::jmax(0, w - 20) : 650;
    const auto left = b.getX() + (w - messageWidth) / 2;
    auto top = b.getY() + juce::jmin(h, 10);
    auto remaining = h - juce::jmin(h, 10);

    for (auto* message : messages)
    {
        const auto height = juce::jmin(remaining, 70);
        message->setBounds(left, top, messageWidth, height);
        top += height;
        remaining -= height;
    }
}

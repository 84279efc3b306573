#pragma once

#include "gui/components/DeferredDeletion.h"
#include "gui/components/MessageComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

/** Fills the editor: holds the view tree as its content and stacks transient messages over
    it, top to bottom. Callers find it as the nearest enclosing MessageContainer. */
class MessageContainer : public juce::Component
{
public:
    MessageContainer() = default;
    ~MessageContainer() override;

    /** Replaces (and deletes) the content; the new one goes behind every message. */
    void setContent(std::unique_ptr<juce::Component> newContent);
    juce::Component* getContent() const noexcept { return content.get(); }

    /** Merges into the first message with the same title and text (UTF-8, byte for byte;
        the type is not compared), or adds a new message. Seconds 0 or less: no countdown. */
    void addMessageComponent(MessageComponent::Type type, const std::string& title, const std::string& text,
                             int seconds, MessageComponent::Callback&& callback);

    /** Takes the first message with that title and text out of view; no relayout. */
    void removeMessageComponent(const juce::String& title, const juce::String& text);

    int getNumMessages() const noexcept { return messages.size(); }
    MessageComponent* getMessage(int index) const noexcept { return messages[index]; }

    void resized() override;

private:
    void retire(MessageComponent* message);

    std::unique_ptr<juce::Component> content;
    juce::OwnedArray<MessageComponent> messages;
    DeferredDeletion retired;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MessageContainer)
};

#pragma once

#include "gui/components/BorderedTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** A transient notice: a title, an optional action button and a "Dismiss" button that may
    count down. Equal notices merge into one with a repeat count; every merged occurrence's
    callback hears the same results. Message thread only. */
class MessageComponent : public juce::Component, public juce::Timer
{
public:
    enum Type : int
    {
        info = 0,
        ok = 1,
        warning = 2,
        error = 3
    };

    enum Result : int
    {
        buttonClicked = 0,
        dismissed = 1
    };

    using Callback = std::function<void(Result)>;

    static juce::Colour getMessageTypeColour(Type type);

    /** Seconds 0 or less: no countdown. */
    MessageComponent(Type type, juce::String title, const juce::String& text, int seconds, Callback&& callback);
    ~MessageComponent() override;

    /** Set by the container; called after the callbacks whenever the message is dismissed.
        Nothing in the message touches its own state after calling it. */
    std::function<void()> onDismiss;

    const juce::String& getTitle() const noexcept { return title; }
    /** The action button's text. */
    juce::String getText() const { return actionButton.getButtonText(); }
    Type getType() const noexcept { return type; }
    int getSecondsLeft() const noexcept { return secondsLeft; }
    int getRepeatCount() const noexcept { return repeatCount; }

    /** The title as painted: with " [n times]" once repeated. */
    juce::String getDisplayTitle() const;
    /** Where the title is painted, for the current size. */
    juce::Rectangle<int> getTitleArea() const;

    BorderedTextButton& getActionButton() noexcept { return actionButton; }
    BorderedTextButton& getDismissButton() noexcept { return dismissButton; }

    /** Merges one more occurrence: the longer countdown wins and the timer restarts. */
    void addRepeat(int seconds, Callback callback);

    /** Calls every callback in order (skipping empty ones); on `dismissed` then `onDismiss`. */
    void notify(Result result);

    void updateDismissButtonText();

    void timerCallback() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    bool hasActionButton() const { return actionButton.getParentComponent() == this && actionButton.isVisible(); }

    Type type;
    juce::String title;
    BorderedTextButton actionButton;
    BorderedTextButton dismissButton;
    int secondsLeft;
    int repeatCount = 1;
    std::vector<Callback> callbacks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MessageComponent)
};

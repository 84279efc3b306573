/*
 * A notice with an optional countdown and one or more callbacks. Clicks on both buttons and
 * countdown expiry all route through notify, which calls every stored callback and, on dismissal,
 * finally calls onDismiss. addRepeat folds a duplicate notice in by appending its callback and
 * extending the countdown. paint and resized lay out everything from the current bounds, with
 * margins around a panel inset 10 pixels from the edge.
 */
#include "gui/components/MessageComponent.h"

#include "gui/components/ColourScheme.h"
#include "gui/components/CustomLookAndFeel.h"
#include "gui/components/Drawing.h"
#include "gui/components/Fonts.h"
#include "gui/components/Palette.h"

namespace
{
// The countdown ticks once a second, and each tick lowers secondsLeft by one.
constexpr int countdownTickMilliseconds = 1000;
} // namespace

juce::Colour MessageComponent::getMessageTypeColour(Type type)
{
    switch (type)
    {
    // Info and ok share the accent colour; the white fallback is reached only for values outside
    // the enum.
    case info:
    case ok:
        return Palette::accent;
    case warning:
        return Palette::warning;
    case error:
        return Palette::error;
    }
    return juce::Colours::white;
}

MessageComponent::MessageComponent(Type messageType, juce::String messageTitle, const juce::String& text, int seconds,
                                   Callback&& callback)
    : type(messageType),
      title(std::move(messageTitle)),
      secondsLeft(seconds)
{
    auto style = BorderedTextButton::makeDefaultButtonStyle();
    style.setFillColours(getMessageTypeColour(type));

    actionButton.setButtonText(text);
    // Without text, the action button is never made a child. hasActionButton checks exactly that
    // to size the title area and place the buttons. The text is still stored, so getText and
    // duplicate matching also work for notices with empty texts.
    if (text.isNotEmpty())
    {
        actionButton.setStyle(style);
        actionButton.onClick = [this] { notify(buttonClicked); };
        addAndMakeVisible(actionButton);
    }

    updateDismissButtonText();
    dismissButton.setStyle(style);
    dismissButton.onClick = [this] { notify(dismissed); };
    addAndMakeVisible(dismissButton);

    // The shared look-and-feel set here is cleared again in the destructor.
    setLookAndFeel(&getSharedLookAndFeel());

    if (seconds > 0)
        startTimer(countdownTickMilliseconds);

    callbacks.push_back(std::move(callback));
}

MessageComponent::~MessageComponent()
{
    setLookAndFeel(nullptr);
}

juce::String MessageComponent::getDisplayTitle() const
{
    if (repeatCount > 1)
        return title + " [" + juce::String(repeatCount) + " times]";
    return title;
}

juce::Rectangle<int> MessageComponent::getTitleArea() const
{
    const auto b = getLocalBounds();
    // Space kept right of the title for the buttons: 210 pixels with both buttons, 120 with
    // Dismiss alone. A width of 650 with both buttons gives max(618, 20) - 210 = 408 pixels of
    // title width, starting at x + 26.
    const auto reserved = hasActionButton() ? 210 : 120;
    return { b.getX() + 26, b.getY() + 26, juce::jmax(0, juce::jmax(b.getWidth() - 32, 20) - reserved),
             juce::jmax(b.getHeight() - 32, 20) - 20 };
}

void MessageComponent::addRepeat(int seconds, Callback callback)
{
    // A repeat can lengthen the countdown but not shorten it: 3 seconds left and a repeat asking
    // for 10 gives 10.
    secondsLeft = juce::jmax(secondsLeft, seconds);
    ++repeatCount;
    startTimer(countdownTickMilliseconds);
    updateDismissButtonText();
    repaint();
    callbacks.push_back(std::move(callback));
}

void MessageComponent::notify(Result result)
{
    // A callback may merge a repeat into this message (growing `callbacks`) or remove the
    // message; walk a copy, and stop if the message is gone.
    const auto toCall = callbacks;
    const juce::Component::SafePointer<MessageComponent> self(this);

    for (const auto& callback : toCall)
    {
        if (callback)
            callback(result);
        if (self == nullptr)
            return;
    }

    if (result == dismissed && onDismiss)
    {
        // Always the last step: the container takes the message out of view here.
        const auto dismiss = onDismiss;
        dismiss();
    }
}

void MessageComponent::updateDismissButtonText()
{
    dismissButton.setButtonText(secondsLeft > 0 ? "Dismiss [" + juce::String(secondsLeft) + "]" : juce::String("Dismiss"));
}

void MessageComponent::timerCallback()
{
    // Post-decrement: dismissal fires on the tick that takes the count from 1 to 0, and every
    // other tick relabels the button. Starting from 3, the label shows 2, then 1, then the notice
    // is dismissed.
    const auto before = secondsLeft--;
    if (before == 1)
        notify(dismissed);
    else
        updateDismissButtonText();
}

void MessageComponent::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const auto panel = insetNotBelowZero(b, 10.0f);
    const auto colour = getMessageTypeColour(type);

    juce::Path shape;
    shape.addRoundedRectangle(panel, 10.0f);
    juce::DropShadow(juce::Colour(0x73000000), 10, {}).drawForPath(g, shape);

    fillFramedRoundedRectangle(g, panel, 10.0f, colour, 1.19567f, 9.21145f, Palette::background);

    // Clipping to the panel's rounded shape keeps the title inside the rounded corners.
    g.reduceClipRegion(shape);

    g.setFont(getRalewayMediumFont(17.0f));
    g.setColour(ColourScheme::get()[ColourScheme::brightText]);
    g.drawFittedText(getDisplayTitle(), getTitleArea(), juce::Justification::centredLeft, 1);
}

void MessageComponent::resized()
{
    const auto b = getLocalBounds();
    // For a 650 by 70 component: outer is 630, w is 610 and h is 30. Dismiss is 90 wide at x 540.
    // The action button gets w2 = 610 - 90 - 10 = 510 and sits at x 440, so it ends 10 pixels left
    // of Dismiss.
    const auto outer = juce::jmax(b.getWidth() - 20, 20);
    const auto w = outer - 20;
    const auto h = juce::jmax(b.getHeight() - 20, 20) - 20;

    const auto dismissWidth = juce::jmin(w, 90);
    dismissButton.setBounds(b.getX() + outer - dismissWidth, b.getY() + 20, dismissWidth, h);

    if (hasActionButton())
    {
        const auto w2 = w - dismissWidth - juce::jmin(w - dismissWidth, 10);
        const auto actionWidth = juce::jmin(w2, 90);
        actionButton.setBounds(b.getX() + w2 - actionWidth + 20, b.getY() + 20, actionWidth, h);
    }
}

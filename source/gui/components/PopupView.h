#pragma once

#include "gui/components/ArrivalGuard.h"
#include "gui/components/BorderedTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The base of every popup page: a rounded panel with a drop shadow, a title, a row of
    buttons at the bottom and a content area for the subclass.

    A popup often appears under the pointer of the click that opened it, so the second
    press of a double click on the opening control would land on whatever of the popup lies
    there: its buttons ignore a press made within the double-click interval after the popup
    arrived where it is (`ArrivalGuard`). Clicks from the keyboard always count. */
class PopupView : public juce::Component
{
public:
    PopupView();

    /** Set by the container when the popup is shown; Escape and the subclasses' own
        buttons call it to close the popup. */
    std::function<void()> onClose;

    /** Sets the title label's text (no notification). Hides Component::setTitle, which only
        names the component for accessibility. */
    void setTitle(const juce::String& text);
    juce::String getTitleText() const { return titleLabel.getText(); }

    /** Appends a default-style button to the bottom row; it calls `onClick` unless the
        click was aimed elsewhere (see `clickWasAimedElsewhere`). */
    juce::Component::SafePointer<BorderedTextButton> addButton(const juce::String& text, std::function<void()> onClick);
    int getNumButtons() const noexcept { return buttons.size(); }

    /** Whether the click being handled comes from a press that reached the popup only
        because the popup had just arrived under the pointer. A subclass's own buttons ask
        this before they act. */
    bool clickWasAimedElsewhere() const noexcept { return arrival.clickWasAimedElsewhere(); }

    /** The clock and interval by which presses are judged (by default the system's); set by
        the container before it shows the popup. */
    void judgePressesBy(ArrivalGuard::Timing timing);

    /** The area left to the subclass: inside the shadow margin, below the title, above the buttons. */
    juce::Rectangle<int> getContentArea() const;

    void setClosable(bool shouldBeClosable) noexcept { closable = shouldBeClosable; }
    bool isClosable() const noexcept { return closable; }

    bool keyPressed(const juce::KeyPress& key) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Label titleLabel;
    juce::OwnedArray<BorderedTextButton> buttons;
    bool closable = true;
    ArrivalGuard arrival { *this, ArrivalGuard::Timing::ofTheSystem() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PopupView)
};

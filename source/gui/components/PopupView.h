#pragma once

#include "gui/components/BorderedTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The base of every popup page: a rounded panel with a drop shadow, a title, a row of
    buttons at the bottom and a content area for the subclass. */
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

    /** Appends a default-style button to the bottom row. */
    juce::Component::SafePointer<BorderedTextButton> addButton(const juce::String& text, std::function<void()> onClick);
    int getNumButtons() const noexcept { return buttons.size(); }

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PopupView)
};

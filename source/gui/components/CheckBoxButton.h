#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** A settings toggle: two nested rounded boxes and, while on, a white tick. No text. */
class CheckBoxButton : public juce::Button
{
public:
    explicit CheckBoxButton(const juce::String& name);

protected:
    void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    std::unique_ptr<juce::Drawable> tick;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CheckBoxButton)
};

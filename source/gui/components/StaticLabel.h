/*
 * A component that paints a single line of text from its own members. Style bundles the same four
 * values so that several labels can share a look through setStyle or the two factory styles.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** One line of text in a fixed style, on an optional background. */
class StaticLabel : public juce::Component
{
public:
    struct Style
    {
        juce::Justification justification { juce::Justification::left };
        juce::Font font;
        juce::Colour textColour;
        /* The factory styles fill this in, but it reaches a label only through
           setBackgroundColour. */
        juce::Colour backgroundColour;
    };

    static Style makeDefaultLabelStyle();
    static Style makeDimLabelStyle();

    StaticLabel() = default;

    void setText(const juce::String& newText);
    void setFont(const juce::Font& newFont);
    void setTextColour(juce::Colour newColour);
    void setBackgroundColour(juce::Colour newColour);
    void setJustification(juce::Justification newJustification);
    /** Takes justification, font and text colour from the style; the background stays. */
    void setStyle(const Style& style);

    /* The reference stays valid only until the next setText. */
    const juce::String& getText() const noexcept { return text; }
    const juce::Font& getFont() const noexcept { return font; }
    juce::Colour getTextColour() const noexcept { return textColour; }
    juce::Justification getJustification() const noexcept { return justification; }

    void paint(juce::Graphics& g) override;

private:
    juce::Justification justification { juce::Justification::left };
    juce::Font font;
    /* Text is white until a style or colour is set. */
    juce::Colour textColour { juce::Colours::white };
    /* This value means paint draws no background. */
    juce::Colour backgroundColour { juce::Colours::transparentBlack };
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StaticLabel)
};

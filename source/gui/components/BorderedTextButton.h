#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The interface's text button: a filled, optionally rounded and bordered face with one
    line of text. Users apply one of the style makers right after construction. */
class BorderedTextButton : public juce::Button
{
public:
    struct Style
    {
        juce::Colour fillColour { juce::Colours::black };
        juce::Colour fillColourDown { juce::Colours::black };
        juce::Colour fillColourOver { juce::Colours::black };
        juce::Colour fillColourDisabled { juce::Colours::black };
        juce::Colour borderColour { juce::Colours::grey };
        juce::Colour textColour { juce::Colours::white };
        juce::Colour textColourDisabled { juce::Colours::grey };
        float borderThickness { 1.0f };
        /** Corner radius as a fraction of half the height; 0 or less: square, no border. */
        float cornerRoundness { 1.0f };
        juce::Justification justification { juce::Justification::left };
        juce::Font font;

        /** Sets the face colour, with a darker shade for pressed and a brighter one for hover. */
        void setFillColours(juce::Colour face);
    };

    static Style makeDefaultButtonStyle();
    static Style makeDarkButtonStyle();
    static Style makeDarkAccentButtonStyle();

    BorderedTextButton();

    void setStyle(const Style& newStyle);
    const Style& getStyle() const noexcept { return style; }
    juce::Font getFont() const { return style.font; }

protected:
    void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    Style style;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BorderedTextButton)
};

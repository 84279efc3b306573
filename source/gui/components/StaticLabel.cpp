/*
 * Each setter stores its value and repaints, and nothing else is laid out or notified. paint reads
 * the stored values. The two factory styles share one base: the dim style is the default with its
 * text darkened.
 */
#include "gui/components/StaticLabel.h"

#include "gui/components/ColourScheme.h"
#include "gui/components/Fonts.h"

StaticLabel::Style StaticLabel::makeDefaultLabelStyle()
{
    // Uses the scheme's brightText and a transparent background.
    return { juce::Justification::left, getRalewayFont(16.0f), ColourScheme::get()[ColourScheme::brightText],
             juce::Colours::transparentBlack };
}

StaticLabel::Style StaticLabel::makeDimLabelStyle()
{
    auto style = makeDefaultLabelStyle();
    // Only the text colour changes, darkened by 0.4.
    style.textColour = style.textColour.darker(0.4f);
    return style;
}

void StaticLabel::setText(const juce::String& newText)
{
    text = newText;
    repaint();
}

void StaticLabel::setFont(const juce::Font& newFont)
{
    font = newFont;
    repaint();
}

void StaticLabel::setTextColour(juce::Colour newColour)
{
    textColour = newColour;
    repaint();
}

void StaticLabel::setBackgroundColour(juce::Colour newColour)
{
    backgroundColour = newColour;
    repaint();
}

void StaticLabel::setJustification(juce::Justification newJustification)
{
    justification = newJustification;
    repaint();
}

void StaticLabel::setStyle(const Style& style)
{
    justification = style.justification;
    font = style.font;
    textColour = style.textColour;
    repaint();
}

void StaticLabel::paint(juce::Graphics& g)
{
    // Only this exact value skips the fill.
    if (backgroundColour != juce::Colours::transparentBlack)
        g.fillAll(backgroundColour);

    g.setColour(textColour);
    g.setFont(font);
    // With at most one line, text that is too long is squeezed or shortened, not wrapped.
    g.drawFittedText(text, getLocalBounds(), justification, 1);
}

/*
 * Paints a button from its Style record. The fill is chosen by state, and the face is drawn as a
 * framed rounded rectangle, or as a plain square fill when roundness is zero or less. The text is
 * fitted on one line inside a 6-pixel inset. The three style makers build on one another, each
 * changing only a few fields of the one before.
 */
#include "gui/components/BorderedTextButton.h"

#include "gui/components/Drawing.h"
#include "gui/components/Fonts.h"
#include "gui/components/Palette.h"

void BorderedTextButton::Style::setFillColours(juce::Colour face)
{
    fillColour = face;
    fillColourDown = face.darker(0.1f);
    fillColourOver = face.brighter(0.1f);
}

BorderedTextButton::Style BorderedTextButton::makeDefaultButtonStyle()
{
    Style s;
    s.setFillColours(Palette::accent);
    s.fillColourDisabled = Palette::disabled;
    s.borderColour = juce::Colours::transparentBlack;
    s.textColourDisabled = Palette::buttonTextDisabled;
    s.cornerRoundness = 0.35f;
    s.justification = juce::Justification::centred;
    // textColour is left at the Style default, white, and the dark style inherits it too.
    s.font = getRalewayExtraBoldFont(16.0f);
    return s;
}

BorderedTextButton::Style BorderedTextButton::makeDarkButtonStyle()
{
    auto s = makeDefaultButtonStyle();
    s.setFillColours(Palette::controlFill);
    s.borderColour = Palette::comboBoxOutline;
    return s;
}

BorderedTextButton::Style BorderedTextButton::makeDarkAccentButtonStyle()
{
    auto s = makeDarkButtonStyle();
    s.font = getRalewayFont(16.0f);
    s.textColour = Palette::accent;
    return s;
}

BorderedTextButton::BorderedTextButton()
    : juce::Button("roundedbutton")
{
}

void BorderedTextButton::setStyle(const Style& newStyle)
{
    style = newStyle;
    repaint();
}

void BorderedTextButton::paintButton(juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const auto bounds = getLocalBounds().toFloat();

    juce::Colour fill = style.fillColour;
    // Disabled wins over pressed, and pressed wins over hover, so a disabled button never shows
    // hover.
    if (!isEnabled())
        fill = style.fillColourDisabled;
    else if (isDown)
        fill = style.fillColourDown;
    else if (isHighlighted)
        fill = style.fillColourOver;

    if (style.cornerRoundness > 0.0f)
    {
        // For a 40-pixel-high default button, 40 × 0.35 × 0.5 gives a radius of 7, and the 1-pixel
        // border leaves an inner radius of 6.
        const auto radius = bounds.getHeight() * style.cornerRoundness * 0.5f;
        // A border thicker than the radius leaves square inner corners, never negative ones.
        fillFramedRoundedRectangle(g, bounds, radius, style.borderColour, style.borderThickness,
                                   radius - style.borderThickness, fill);
    }
    else
    {
        g.setColour(fill);
        g.fillRect(bounds);
    }

    const auto textArea = insetNotBelowZero(getLocalBounds(), 6);
    // When the inset leaves an empty area, the face is drawn without text.
    if (textArea.isEmpty())
        return;

    g.setColour(isEnabled() ? style.textColour : style.textColourDisabled);
    g.setFont(style.font);
    g.drawFittedText(getButtonText(), textArea, style.justification, 1);
}

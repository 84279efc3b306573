/*
 * A button that paints an optional icon in a square slot on its left and its text right-aligned in
 * the rest. Highlighting raises the icon's opacity and switches the text to the bright colour.
 * setIcon and setFont only store their value and repaint; paintButton does the whole layout from
 * the current bounds.
 */
#include "gui/components/IconTextButton.h"

#include "gui/components/ColourScheme.h"

IconTextButton::IconTextButton()
    : juce::Button({})
{
    // Only the default constructor gives a starting size of 100 by 30; the named constructors
    // leave sizing to the caller.
    setSize(100, 30);
}

IconTextButton::IconTextButton(const juce::String& name)
    : juce::Button(name)
{
}

IconTextButton::IconTextButton(const juce::String& name, const void* svgData, std::size_t svgSize)
    : juce::Button(name)
{
    setIcon(svgData, svgSize);
}

void IconTextButton::setIcon(const void* svgData, std::size_t svgSize)
{
    if (svgData == nullptr || svgSize == 0)
        return;

    auto drawable = juce::Drawable::createFromImageData(svgData, svgSize);
    if (drawable == nullptr)
        return;

    // Every exact-black colour in the drawable becomes white.
    drawable->replaceColour(juce::Colours::black, juce::Colours::white);
    icon = std::move(drawable);
    repaint();
}

void IconTextButton::setFont(const juce::Font& newFont)
{
    font = newFont;
    repaint();
}

int IconTextButton::getIdealWidth() const
{
    return getHeight() + font.getStringWidth(getButtonText()) + 10;
}

void IconTextButton::paintButton(juce::Graphics& g, bool isHighlighted, bool)
{
    auto textArea = getLocalBounds();

    if (icon != nullptr)
    {
        // The slot is square on the shorter side. For a 200 by 30 button the slot is 30 wide, and
        // the icon is fitted into 30 by 20 after 5-pixel top and bottom margins. The text then
        // gets the remaining 170.
        const auto side = juce::jmin(textArea.getWidth(), textArea.getHeight());
        const juce::Rectangle<int> iconArea(textArea.getX(), textArea.getY() + 5, side,
                                            juce::jmax(0, textArea.getHeight() - 10));
        icon->drawWithin(g, iconArea.toFloat(), juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid,
                         isHighlighted ? 1.0f : 0.8f);
        textArea.removeFromLeft(side);
    }

    const auto& scheme = ColourScheme::get();
    g.setColour(isHighlighted ? scheme[ColourScheme::brightText] : scheme[ColourScheme::dimText]);
    g.setFont(font);
    g.drawText(getButtonText(), textArea, juce::Justification::right, true);
}

/*
 * Paints a self-toggling button as a framed rounded box, with the tick drawing in a fixed 13-pixel
 * square centred on it while the state is on.
 */
#include "gui/components/CheckBoxButton.h"

#include "BinaryData.h"
#include "gui/components/Drawing.h"
#include "gui/components/Palette.h"

CheckBoxButton::CheckBoxButton(const juce::String& name)
    : juce::Button(name),
      tick(juce::Drawable::createFromImageData(BinaryData::tick_svg, BinaryData::tick_svgSize))
{
    setClickingTogglesState(true);
}

void CheckBoxButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds();

    fillFramedRoundedRectangle(g, bounds.toFloat(), 7.0f, Palette::inputBackground, 1.0f, 5.9112f,
                               Palette::controlFill);

    if (getToggleState() && tick != nullptr)
    {
        // Centring uses integers: a 24-pixel-wide box puts the tick (24 - 13) / 2 = 5 pixels in.
        const juce::Rectangle<int> tickArea(bounds.getX() + (bounds.getWidth() - 13) / 2,
                                            bounds.getY() + (bounds.getHeight() - 13) / 2, 13, 13);
        tick->drawWithin(g, tickArea.toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
}

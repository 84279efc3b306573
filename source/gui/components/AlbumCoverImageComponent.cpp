/*
 * Paints the cover tile: clips to a rectangle rounded only at its left corners, fills the
 * background, and draws the image by the component's placement, or else the placeholder drawing.
 */
#include "gui/components/AlbumCoverImageComponent.h"

#include "BinaryData.h"
#include "gui/components/Palette.h"

AlbumCoverImageComponent::AlbumCoverImageComponent()
    : juce::ImageComponent(juce::String()),
      placeholder(juce::Drawable::createFromImageData(BinaryData::albumplaceholder_svg,
                                                      BinaryData::albumplaceholder_svgSize))
{
}

void AlbumCoverImageComponent::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();

    juce::Path tile;
    tile.addRoundedRectangle(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 8.0f, 8.0f,
                             true, false, true, false);
    g.reduceClipRegion(tile);

    g.fillAll(Palette::albumCoverBackground);
    g.setOpacity(1.0f);

    // Without a valid image, the placeholder fills a 25-pixel square centred on the tile, whatever
    // the tile's size; if its data could not be parsed, the tile stays plain.
    if (getImage().isValid())
        g.drawImage(getImage(), bounds, getImagePlacement());
    else if (placeholder != nullptr)
        placeholder->drawWithin(g, juce::Rectangle<float>(25.0f, 25.0f).withCentre(bounds.getCentre()),
                                getImagePlacement(), 1.0f);
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The cover tile of a client row: the album art, or a placeholder symbol when there is
    none, on a tile whose left corners are rounded. */
class AlbumCoverImageComponent : public juce::ImageComponent
{
public:
    AlbumCoverImageComponent();

    void paint(juce::Graphics& g) override;

private:
    std::unique_ptr<juce::Drawable> placeholder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlbumCoverImageComponent)
};

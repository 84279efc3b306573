#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <memory>

/** A button showing an optional SVG icon on the left and its text right-aligned beside it
    (the header's network-name button). Black in the icon is drawn white. */
class IconTextButton : public juce::Button
{
public:
    IconTextButton();
    explicit IconTextButton(const juce::String& name);
    IconTextButton(const juce::String& name, const void* svgData, std::size_t svgSize);

    /** Replaces the icon with one made from the SVG data; null data, size 0 or data that
        makes no drawable leave the current icon in place. */
    void setIcon(const void* svgData, std::size_t svgSize);
    void setFont(const juce::Font& newFont);
    const juce::Font& getFont() const noexcept { return font; }

    /** Height (the icon's square) + text width + 10. */
    int getIdealWidth() const;

protected:
    void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    std::unique_ptr<juce::Drawable> icon;
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IconTextButton)
};

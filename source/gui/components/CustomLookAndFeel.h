#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look and feel every view of the editor is drawn with: the version-4 dark scheme with
    the palette's colours, Raleway as the default sans-serif typeface and the controls'
    own drawing. The last instance constructed becomes the framework's default. */
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();

    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted,
                          bool isDown) override;
    void drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                     bool ticked, bool isEnabled, bool isHighlighted, bool isDown) override;
    void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getLabelFont(juce::Label& label) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;
    void drawStretchableLayoutResizerBar(juce::Graphics& g, int width, int height, bool isVerticalBar,
                                         bool isMouseOver, bool isMouseDragging) override;
};

/** One process-wide CustomLookAndFeel, made on first call and destroyed when the framework
    shuts down. */
CustomLookAndFeel& getSharedLookAndFeel();

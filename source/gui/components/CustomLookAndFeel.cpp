/*
 * Extends the version-4 dark look and feel. The constructor stores palette colours under the
 * framework's colour IDs, and the drawing overrides read them back through findColour on the
 * component being drawn, so a component that sets its own colour changes only itself. Most faces
 * go through fillFramedRoundedRectangle with an outer radius, border colour and thickness, inner
 * radius and fill. drawToggleButton hands its box to drawTickBox, and linear sliders other than
 * horizontal ones keep the base drawing.
 */
#include "gui/components/CustomLookAndFeel.h"

#include "gui/components/Drawing.h"
#include "gui/components/Fonts.h"
#include "gui/components/Palette.h"
#include "gui/components/ReleasedAtShutdown.h"

CustomLookAndFeel::CustomLookAndFeel()
    : juce::LookAndFeel_V4(juce::LookAndFeel_V4::getDarkColourScheme())
{
    // Every font that names no typeface is drawn in Raleway Regular from here on.
    setDefaultSansSerifTypeface(getRalewayTypeface());
    // The framework keeps only a weak reference: destroying this instance falls back to its own.
    juce::LookAndFeel::setDefaultLookAndFeel(this);

    setColour(juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    // Track and background share one colour, so the filled part of a slider stands out only where
    // that slider sets its own trackColourId.
    setColour(juce::Slider::trackColourId, Palette::sliderTrack);
    setColour(juce::Slider::backgroundColourId, Palette::sliderTrack);
    setColour(juce::Slider::thumbColourId, Palette::accent);
    setColour(juce::TextEditor::textColourId, Palette::text);
    setColour(juce::TextEditor::outlineColourId, Palette::inputBackground);
    setColour(juce::ScrollBar::thumbColourId, Palette::accent);
    setColour(juce::ComboBox::backgroundColourId, Palette::comboBoxBackground);
    setColour(juce::ComboBox::outlineColourId, Palette::comboBoxOutline);
    setColour(juce::PopupMenu::backgroundColourId, Palette::comboBoxBackground);
    // A highlighted menu item is drawn only 5% brighter than the menu itself.
    setColour(juce::PopupMenu::highlightedBackgroundColourId, Palette::comboBoxBackground.brighter(0.05f));
    setColour(juce::ToggleButton::tickDisabledColourId, juce::Colours::black);
}

void CustomLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted,
                                         bool isDown)
{
    const auto height = static_cast<float>(button.getHeight());
    // For a 20-pixel-high button: an 18-pixel box 1 pixel from the top and 15-point text. At 30
    // pixels the box is 27 and the text stays capped at 15.
    const auto tickWidth = 0.9f * height;
    const auto fontSize = juce::jmin(15.0f, 0.75f * height);

    drawTickBox(g, button, 4.0f, (height - tickWidth) * 0.5f, tickWidth, tickWidth, button.getToggleState(),
                button.isEnabled(), isHighlighted, isDown);

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(fontSize);
    if (!button.isEnabled())
        g.setOpacity(0.5f);

    // The text area starts at the box width plus 10 (28 for an 18-pixel box), is trimmed 2 on the
    // right, and the text may wrap to 10 lines.
    g.drawFittedText(button.getButtonText(),
                     button.getLocalBounds().withTrimmedLeft(juce::roundToInt(tickWidth) + 10).withTrimmedRight(2),
                     juce::Justification::centredLeft, 10);
}

void CustomLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w,
                                    float h, bool ticked, bool, bool, bool)
{
    // Negative sizes are clamped to 0. The enabled, highlighted and pressed flags are ignored, so
    // the box looks the same in every state.
    const juce::Rectangle<float> box(x, y, juce::jmax(0.0f, w), juce::jmax(0.0f, h));

    fillFramedRoundedRectangle(g, box, 4.0f, juce::Colours::black, 0.543298f, 3.74226f, Palette::controlFill);

    if (ticked)
    {
        const auto tick = getTickShape(0.75f);
        // The tick is stretched, without keeping its proportions, to fill a fixed 10-pixel square
        // centred on the box, whatever the box's size.
        const auto target = juce::Rectangle<float>(10.0f, 10.0f).withCentre(box.getCentre());
        g.setColour(component.findColour(juce::ToggleButton::tickColourId));
        g.fillPath(tick, tick.getTransformToScaleToFit(target, false));
    }
}

// The outline colour is read from the editor, so an editor that sets outlineColourId gets its own
// border.
void CustomLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height,
                                                 juce::TextEditor& editor)
{
    const juce::Rectangle<float> bounds(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));

    // The outline colour shows as a 1-pixel rounded border around the inner fill.
    fillFramedRoundedRectangle(g, bounds, 10.0f, editor.findColour(juce::TextEditor::outlineColourId), 1.0f, 9.0f,
                               Palette::controlFill);
}

void CustomLookAndFeel::drawTextEditorOutline(juce::Graphics&, int, int, juce::TextEditor&)
{
    // The border is part of the background fill.
}

void CustomLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                          bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                          const juce::String& text, const juce::String& shortcutKeyText,
                                          const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    // A separator is a 1-pixel line at 30% of the text colour, 5 pixels in from each side, at the
    // vertical middle. For a 21-pixel item, round(21 × 0.5 - 0.5) = 10 rows are skipped.
    if (isSeparator)
    {
        auto r = area.reduced(5, 0);
        r.removeFromTop(juce::roundToInt((static_cast<float>(r.getHeight()) * 0.5f) - 0.5f));
        g.setColour(findColour(juce::PopupMenu::textColourId).withAlpha(0.3f));
        g.fillRect(r.removeFromTop(1));
        return;
    }

    // A caller's text colour applies only to items that are not both highlighted and active, and
    // inactive ones get half its alpha.
    const auto textColour = textColourToUse == nullptr ? findColour(juce::PopupMenu::textColourId) : *textColourToUse;
    auto r = area.reduced(1);

    if (isHighlighted && isActive)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour(textColour.withMultipliedAlpha(isActive ? 1.0f : 0.5f));
    }

    // The side margin is 5 pixels, or a twentieth of the width when that is smaller: a 60-pixel
    // item gets 3.
    r.reduce(juce::jmin(5, area.getWidth() / 20), 0);

    auto font = getPopupMenuFont();
    // Text fills at most 1/1.3 of the row. A 28-pixel item, 26 after the 1-pixel inset, allows 20
    // pixels, and the same value sets the icon column's width.
    const auto maxFontHeight = static_cast<float>(r.getHeight()) / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight(maxFontHeight);
    g.setFont(font);

    const auto iconColumnWidth = juce::roundToInt(maxFontHeight);
    const auto iconArea = r.removeFromLeft(iconColumnWidth).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
        // With an icon, the text moves right a further half column; without one, it starts right
        // after the column.
        r.removeFromLeft(juce::roundToInt(maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        // A short dash instead of a tick marks the chosen item.
        const auto left = area.getX() + 10;
        // The dash runs from 10 pixels in to 5 short of the column's end: a 20-pixel column gives
        // a 5-pixel dash, and a column of 15 or less gives none.
        const auto right = area.getX() + iconColumnWidth - 5;
        if (right > left)
            g.fillRect(left, area.getCentreY(), right - left, 1);
    }

    if (hasSubMenu)
    {
        // The arrow is 60% of the font ascent high and 0.6 of that wide, pointing right, in a
        // strip taken from the text area's right before the text is drawn.
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto x = static_cast<float>(r.removeFromRight(static_cast<int>(arrowH)).getX());
        const auto halfH = static_cast<float>(r.getCentreY());

        juce::Path path;
        path.startNewSubPath(x, halfH - arrowH * 0.5f);
        path.lineTo(x + arrowH * 0.6f, halfH);
        path.lineTo(x, halfH + arrowH * 0.5f);
        g.strokePath(path, juce::PathStrokeType(2.0f));
    }

    // Keeps 3 pixels clear at the right edge; the shortcut is drawn right-aligned in the same area
    // as the item text.
    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        // The shortcut takes the item's font, possibly already shrunk to fit, at three quarters of
        // its height and slightly narrowed.
        shortcutFont.setHeight(shortcutFont.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale(0.95f);
        g.setFont(shortcutFont);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void CustomLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox& box)
{
    // Inside a property panel the box sits flush in its row, so its corners are square.
    const auto insideProperty = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr;
    const auto radius = insideProperty ? 0.0f : 7.47086f;
    const juce::Rectangle<float> bounds(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));

    fillFramedRoundedRectangle(g, bounds, radius, box.findColour(juce::ComboBox::outlineColourId), 1.17787f,
                               radius - 1.49993f, box.findColour(juce::ComboBox::backgroundColourId));

    // The chevron sits at fixed offsets from the right edge and ignores the button position passed
    // in. It is 10 pixels wide, from 27 to 17 pixels in, around the integer half-height (12 for a
    // 25-pixel box).
    const auto centre = static_cast<float>(height / 2);
    const auto w = static_cast<float>(width);
    juce::Path arrow;
    arrow.startNewSubPath(w - 27.0f, centre - 2.0f);
    arrow.lineTo(w - 22.0f, centre + 3.0f);
    arrow.lineTo(w - 17.0f, centre - 2.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId).withAlpha(box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath(arrow, juce::PathStrokeType(2.0f));
}

// Each label keeps the font set on it rather than one chosen by the look and feel.
juce::Font CustomLookAndFeel::getLabelFont(juce::Label& label)
{
    return label.getFont();
}

void CustomLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                         juce::Slider& slider)
{
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width);
    const auto fh = static_cast<float>(height);

    // Bar sliders fill from the left edge to the position when horizontal, or from the position to
    // the bottom when vertical, inset half a pixel on both long sides.
    if (slider.isBar())
    {
        g.setColour(slider.findColour(juce::Slider::trackColourId));
        g.fillRect(slider.isHorizontal() ? juce::Rectangle<float>(fx, fy + 0.5f, sliderPos - fx, fh - 1.0f)
                                         : juce::Rectangle<float>(fx + 0.5f, sliderPos, fw - 1.0f, fy + fh - sliderPos));
        return;
    }

    if (style != juce::Slider::LinearHorizontal)
    {
        // The interface builds only horizontal single-value sliders; others keep the base drawing.
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                               slider);
        return;
    }

    // The track is 3 pixels thick, less in short sliders: a 5-pixel-high slider gets 2.
    const auto thickness = juce::jmin(3.0f, 0.4f * fh);
    const auto centreY = fy + fh * 0.5f;

    juce::Path backgroundTrack;
    backgroundTrack.addRoundedRectangle(fx, centreY - thickness * 0.5f, fw, thickness, thickness * 0.5f);
    g.setColour(slider.findColour(juce::Slider::backgroundColourId));
    g.fillPath(backgroundTrack);

    {
        // Clipped to the background's shape: rounded on the left, square at the thumb.
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(backgroundTrack);
        g.setColour(slider.findColour(juce::Slider::trackColourId));
        // The filled width is clamped at 0 when the position lies left of the track.
        g.fillRect(juce::Rectangle<float>(fx, centreY - thickness * 0.5f, juce::jmax(0.0f, sliderPos - fx), thickness));
    }

    if (slider.isEnabled())
    {
        const auto diameter = static_cast<float>(getSliderThumbRadius(slider));
        const auto thumb = juce::Rectangle<float>(diameter, diameter).withCentre({ sliderPos, centreY });
        g.setColour(slider.findColour(juce::Slider::trackColourId));
        g.fillEllipse(thumb);
        g.setColour(slider.findColour(juce::Slider::thumbColourId));
        g.fillEllipse(thumb);
    }
}

void CustomLookAndFeel::drawStretchableLayoutResizerBar(juce::Graphics& g, int, int, bool, bool isMouseOver, bool)
{
    // The bar keeps one fill whether vertical or horizontal and while dragging; only hovering
    // changes it.
    g.fillAll(isMouseOver ? juce::Colours::darkgoldenrod : juce::Colours::black);
}

CustomLookAndFeel& getSharedLookAndFeel()
{
    // Released with the framework, not at exit: it holds the Raleway typeface.
    return ReleasedAtShutdown<CustomLookAndFeel>::get();
}

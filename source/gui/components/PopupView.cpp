/*
 * Draws and lays out the common popup frame. paint draws a soft shadow and a rounded panel inset
 * 20 px from the bounds, with a gradient band under the title and another above the button row;
 * each band is drawn only when the popup has a title or buttons. resized places the title and the
 * button row 40 px in from the edges, and getContentArea gives subclasses the space between them.
 * Clicks on buttons made through addButton pass through the arrival guard, whose clock
 * judgePressesBy replaces.
 */
#include "gui/components/PopupView.h"

#include "gui/components/Drawing.h"
#include "gui/components/Fonts.h"
#include "gui/components/Palette.h"

#include <utility>

namespace
{
constexpr float bandHeight = 28.2481f;

// Fills a strip bandHeight tall across the full width with a vertical gradient that is brightest
// halfway down and matches the panel at both edges, then draws a 1 px dark line at lineY; paint
// has already clipped to the rounded panel.
void drawBand(juce::Graphics& g, float width, float bandTop, float lineY)
{
    const auto base = Palette::popupBackground;
    juce::ColourGradient gradient(base, 0.0f, bandTop, base, 0.0f, bandTop + bandHeight, false);
    gradient.addColour(0.5, base.brighter(0.0420905f));
    g.setGradientFill(gradient);
    g.fillRect(juce::Rectangle<float>(0.0f, bandTop, width, bandHeight));

    g.setColour(Palette::inputBackground);
    g.drawLine(0.0f, lineY, width, lineY, 1.0f);
}
} // namespace

PopupView::PopupView()
{
    titleLabel.setFont(getMontserratLightFont(24.0f));
    titleLabel.setColour(juce::Label::textColourId, Palette::accent);
    titleLabel.setJustificationType(juce::Justification::topLeft);
    addAndMakeVisible(titleLabel);

    // Lets the popup itself hold the keyboard, so Escape reaches keyPressed even when none of its
    // controls has it.
    setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus(true);
}

void PopupView::setTitle(const juce::String& text)
{
    titleLabel.setText(text, juce::dontSendNotification);
}

juce::Component::SafePointer<BorderedTextButton> PopupView::addButton(const juce::String& text,
                                                                      std::function<void()> onClick)
{
    auto* button = buttons.add(std::make_unique<BorderedTextButton>());
    button->setStyle(BorderedTextButton::makeDefaultButtonStyle());
    button->setButtonText(text);
    // The guard is asked when the click happens, not when the button is made; an empty onClick
    // makes the button do nothing.
    button->onClick = [this, onClick = std::move(onClick)] {
        if (onClick && !clickWasAimedElsewhere())
            onClick();
    };
    addAndMakeVisible(button);
    return button;
}

void PopupView::judgePressesBy(ArrivalGuard::Timing timing)
{
    arrival.setTiming(std::move(timing));
}

juce::Rectangle<int> PopupView::getContentArea() const
{
    // Example for 500 x 490 with a title and buttons: top 20 + 84 = 104, height 450 - 84 - 100 =
    // 266, giving (20, 104, 460, 266); each jmin keeps the height from going negative on small
    // bounds.
    const auto b = getLocalBounds();
    auto top = b.getY() + 20;
    auto height = juce::jmax(b.getHeight() - 40, 0);

    if (titleLabel.getText().isNotEmpty())
    {
        const auto titleSpace = juce::jmin(height, 84);
        top += titleSpace;
        height -= titleSpace;
    }
    if (!buttons.isEmpty())
        height -= juce::jmin(height, 100);

    return { b.getX() + 20, top, juce::jmax(b.getWidth() - 40, 0), height };
}

bool PopupView::keyPressed(const juce::KeyPress& key)
{
    // Other keys return false so they go on to other handlers.
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;

    // Escape names this popup, so it closes even when clicks outside do not.
    if (onClose)
        onClose();
    return true;
}

void PopupView::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const auto panel = insetNotBelowZero(b, 20.0f);

    juce::Path shape;
    shape.addRoundedRectangle(panel, 10.0f);
    // Drawn before the fill so the panel covers the shadow's inner part; its radius equals the 20
    // px margin.
    juce::DropShadow(juce::Colour(0x1a000000), 20, {}).drawForPath(g, shape);

    g.setColour(Palette::popupBackground);
    fillRoundedRectangleSafely(g, panel, 10.0f);
    // Clipping after the fill keeps the bands inside the rounded corners.
    g.reduceClipRegion(shape);

    const auto w = b.getWidth();
    const auto h = b.getHeight();
    if (titleLabel.getText().isNotEmpty())
        drawBand(g, w, 70.37595f, 84.5f);
    if (!buttons.isEmpty())
        drawBand(g, w, h - 113.62405f, h - 99.5f);
}

void PopupView::resized()
{
    // Example for 500 x 490: w 420, h 410, title at (40, 40, 420, 30), row height min(380, 40) =
    // 40, row at (40, 410, 420, 40).
    const auto b = getLocalBounds();
    const auto w = juce::jmax(b.getWidth() - 80, 0);
    const auto h = juce::jmax(b.getHeight() - 80, 0);

    titleLabel.setBounds(b.getX() + 40, b.getY() + 40, w, juce::jmin(h, 30));

    const auto rowHeight = juce::jmin(h - juce::jmin(h, 30), 40);
    const juce::Rectangle<int> row(b.getX() + 40, b.getY() + 40 + h - rowHeight, w, rowHeight);

    juce::FlexBox flex;
    flex.flexDirection = juce::FlexBox::Direction::row;
    flex.justifyContent = juce::FlexBox::JustifyContent::center;
    flex.alignItems = juce::FlexBox::AlignItems::stretch;
    // Buttons share the row equally up to 170 px each, with 10 px on each side, and stay centred
    // when they reach that width.
    for (auto* button : buttons)
        flex.items.add(juce::FlexItem(*button).withFlex(1.0f).withMaxWidth(170.0f).withMargin({ 0.0f, 10.0f, 0.0f, 10.0f }));
    flex.performLayout(row);
}

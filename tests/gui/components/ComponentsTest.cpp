// test-labels: gui
#include "BinaryData.h"
#include "gui/components/AlbumCoverImageComponent.h"
#include "gui/components/BorderedTextButton.h"
#include "gui/components/CheckBoxButton.h"
#include "gui/components/ColourScheme.h"
#include "gui/components/CustomLookAndFeel.h"
#include "gui/components/Fonts.h"
#include "gui/components/IconTextButton.h"
#include "gui/components/Palette.h"
#include "gui/components/RectangleComponent.h"
#include "gui/components/StaticLabel.h"
#include "support/Rendering.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using tandrel::test::coloursNear;
using tandrel::test::renderComponent;
using tandrel::test::RepaintCounter;

// Returns false at once when the sizes differ, so the loops never read past the smaller image.
// Otherwise every pixel must match exactly, with no tolerance; the text tests rely on this to show
// that a label drew nothing at all.
bool sameImage(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Counts the pixels inside area that satisfy matches, scanning rows from area's top to one before
// its bottom. An empty area gives 0. The coordinates are used as given and are not clamped to the
// image.
int countPixels(const juce::Image& image, juce::Rectangle<int> area, std::function<bool(juce::Colour)> matches)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (matches(image.getPixelAt(x, y)))
                ++count;
    return count;
}

// Formats a colour with its alpha included, as in "FFB6B6B6". Comparing these strings makes a
// failing EXPECT_EQ print readable values, and a difference in alpha alone still fails.
std::string hex(juce::Colour c)
{
    return c.toDisplayString(true).toStdString();
}

// ---------------------------------------------------------------------------------------
enum class ButtonState
{
    normal,
    over,
    down,
    disabled,
    // Disabled and pressed together; every such case below expects the disabled fill, so being
    // disabled wins over being down.
    disabledDown
};

// One row of the state table: how to build the style, which state to put the button in, and the
// colour expected at the centre of its face.
struct ButtonCase
{
    const char* name;
    // A plain function pointer, so each test builds a fresh style; the capture-less lambda in the
    // last case converts to it.
    BorderedTextButton::Style (*makeStyle)();
    ButtonState state;
    juce::Colour expectedFill;
};

// gtest calls this to print a parameter, so a failure names the case instead of dumping the
// struct's bytes.
void PrintTo(const ButtonCase& c, std::ostream* os)
{
    *os << c.name;
}

class BorderedTextButtonStates : public ::testing::TestWithParam<ButtonCase>
{
};

TEST_P(BorderedTextButtonStates, FillTheFaceInTheStatesColour)
{
    const auto& c = GetParam();
    BorderedTextButton button;
    button.setStyle(c.makeStyle());
    button.setBounds(0, 0, 120, 40);
    // A disabledDown case passes both this check and the buttonDown check below, so that button
    // ends up disabled and pressed.
    if (c.state == ButtonState::disabled || c.state == ButtonState::disabledDown)
        button.setEnabled(false);
    if (c.state == ButtonState::over)
        button.setState(juce::Button::buttonOver);
    if (c.state == ButtonState::down || c.state == ButtonState::disabledDown)
        button.setState(juce::Button::buttonDown);

    // (60, 20) is the centre of the 120 x 40 bounds. It lies well inside any border, and no text
    // is set, so only the face colour can show there.
    const auto centre = renderComponent(button).getPixelAt(60, 20);
    // coloursNear allows for small blending differences. On failure, both colours are printed in
    // hex.
    EXPECT_TRUE(coloursNear(centre, c.expectedFill)) << hex(centre) << " for " << hex(c.expectedFill);

}

// Short names for the two base fills that the table brightens and darkens.
const auto accent = Palette::accent;
const auto dark = Palette::controlFill;

// Over expects the base fill brighter(0.1) and down expects darker(0.1); both disabled states
// expect Palette::disabled. The dark accent style shares the dark style's over fill. The last
// lambda names each generated test after its case, e.g. .../DefaultOver.
INSTANTIATE_TEST_SUITE_P(
    StylesAndStates, BorderedTextButtonStates,
    ::testing::Values(
        ButtonCase { "DefaultNormal", BorderedTextButton::makeDefaultButtonStyle, ButtonState::normal, accent },
        ButtonCase { "DefaultOver", BorderedTextButton::makeDefaultButtonStyle, ButtonState::over,
                     accent.brighter(0.1f) },
        ButtonCase { "DefaultDown", BorderedTextButton::makeDefaultButtonStyle, ButtonState::down,
                     accent.darker(0.1f) },
        ButtonCase { "DefaultDisabled", BorderedTextButton::makeDefaultButtonStyle, ButtonState::disabled,
                     Palette::disabled },
        ButtonCase { "DefaultDisabledDown", BorderedTextButton::makeDefaultButtonStyle, ButtonState::disabledDown,
                     Palette::disabled },
        ButtonCase { "DarkNormal", BorderedTextButton::makeDarkButtonStyle, ButtonState::normal, dark },
        ButtonCase { "DarkOver", BorderedTextButton::makeDarkButtonStyle, ButtonState::over, dark.brighter(0.1f) },
        ButtonCase { "DarkDown", BorderedTextButton::makeDarkButtonStyle, ButtonState::down, dark.darker(0.1f) },
        ButtonCase { "DarkDisabledDown", BorderedTextButton::makeDarkButtonStyle, ButtonState::disabledDown,
                     Palette::disabled },
        ButtonCase { "DarkAccentOver", BorderedTextButton::makeDarkAccentButtonStyle, ButtonState::over,
                     dark.brighter(0.1f) },
        // Before any style: black fills.
        ButtonCase { "InitialNormal", [] { return BorderedTextButton::Style {}; }, ButtonState::normal,
                     juce::Colours::black }),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the default component name, then renders the dark accent style at 120 x 40 and reads its
// border, text colour and font.
TEST(BorderedTextButton, DarkStylesHaveTheOutlineBorderAndTheAccentVariantItsTextAndFont)
{
    BorderedTextButton button;
    EXPECT_EQ(button.getName(), "roundedbutton");

    button.setStyle(BorderedTextButton::makeDarkAccentButtonStyle());
    button.setBounds(0, 0, 120, 40);
    const auto image = renderComponent(button);
    // Left edge at mid-height lies on the 1-pixel border ring.
    EXPECT_EQ(hex(image.getPixelAt(0, 20)), hex(Palette::comboBoxOutline));
    EXPECT_EQ(button.getStyle().textColour, Palette::accent);
    // Compares typeface pointers, so this passes only when both fonts share one typeface object;
    // the size is not compared.
    EXPECT_EQ(button.getFont().getTypefacePtr(), getRalewayFont(16.0f).getTypefacePtr());
    EXPECT_EQ(BorderedTextButton::makeDefaultButtonStyle().font.getTypefaceStyle(), "ExtraBold");
}

// With roundness 0, the face fills the whole rectangle in accent even though a 5-pixel lime border
// is configured. The probes at the corners, 2 pixels in, and on the top edge would all be lime if
// a border were drawn.
TEST(BorderedTextButton, RoundnessZeroIsAPlainRectangleWithoutBorder)
{
    auto style = BorderedTextButton::makeDefaultButtonStyle();
    style.cornerRoundness = 0.0f;
    style.borderThickness = 5.0f;
    style.borderColour = juce::Colours::lime;
    BorderedTextButton button;
    button.setStyle(style);
    button.setBounds(0, 0, 80, 30);

    const auto image = renderComponent(button);
    for (auto p : { juce::Point<int>(0, 0), juce::Point<int>(2, 2), juce::Point<int>(79, 29), juce::Point<int>(40, 1) })
        EXPECT_EQ(hex(image.getPixelAt(p.x, p.y)), hex(Palette::accent)) << p.toString();
}

// Each probe 2 pixels in from a corner, plus (1, 5) on the left edge and (30, 1) on the top edge,
// lies inside the 3-pixel ring and must be solid lime. (30, 5) is inside the inner area and must
// stay accent.
TEST(BorderedTextButton, BorderThickerThanTheRadiusDrawsNoSpursIntoTheRing)
{
    // Height 10, roundness 0.35: radius 1.75 against a 3-pixel border, so the inner radius
    // would be negative.
    auto style = BorderedTextButton::makeDefaultButtonStyle();
    style.borderThickness = 3.0f;
    style.borderColour = juce::Colours::lime;
    BorderedTextButton button;
    button.setStyle(style);
    button.setBounds(0, 0, 60, 10);

    const auto image = renderComponent(button);
    for (auto p : { juce::Point<int>(2, 2), juce::Point<int>(57, 2), juce::Point<int>(2, 7), juce::Point<int>(57, 7),
                    juce::Point<int>(1, 5), juce::Point<int>(30, 1) })
        EXPECT_EQ(hex(image.getPixelAt(p.x, p.y)), hex(juce::Colours::lime)) << p.toString();
    EXPECT_EQ(hex(image.getPixelAt(30, 5)), hex(Palette::accent));
}

TEST(BorderedTextButton, ButtonTooSmallForTextDrawsNone)
{
    // Builds a fresh button for each call, so two renders share no state apart from their inputs.
    auto render = [](int w, int h, const juce::String& text) {
        BorderedTextButton button;
        button.setStyle(BorderedTextButton::makeDefaultButtonStyle());
        button.setButtonText(text);
        button.setBounds(0, 0, w, h);
        return renderComponent(button);
    };

    // At 11 pixels wide or 11 pixels high, "Send" renders identically to no text. At 80 x 40 it
    // must change the image, which proves that the text does draw when there is room.
    EXPECT_TRUE(sameImage(render(11, 40, "Send"), render(11, 40, {})));
    EXPECT_TRUE(sameImage(render(80, 11, "Send"), render(80, 11, {})));
    EXPECT_FALSE(sameImage(render(80, 40, "Send"), render(80, 40, {})));
}

// ---------------------------------------------------------------------------------------
const char* const halfBlackHalfRedSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">)"
    R"(<rect x="0" y="0" width="10" height="20" fill="#000000"/>)"
    R"(<rect x="10" y="0" width="10" height="20" fill="#FF0000"/></svg>)";

const char* const blueSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">)"
                            R"(<rect x="0" y="0" width="20" height="20" fill="#0000FF"/></svg>)";

TEST(IconTextButton, SetIconDrawsBlackAsWhiteAndKeepsOtherColours)
{
    IconTextButton button;
    // The default constructor gives 100 x 30 bounds; this test relies on them without calling
    // setBounds.
    EXPECT_EQ(button.getBounds(), juce::Rectangle<int>(0, 0, 100, 30));
    button.setIcon(halfBlackHalfRedSvg, std::strlen(halfBlackHalfRedSvg));

    // Icon drawn left-aligned in (0, 5, 30, 20) at opacity 0.8 (mouse not over it).
    const auto image = renderComponent(button);
    // The 20 x 20 icon scales to 20 x 20 at the left of (0, 5, 30, 20). x = 5 falls in the black
    // half and x = 15 in the red half.
    const auto left = image.getPixelAt(5, 15);
    const auto right = image.getPixelAt(15, 15);
    // Alpha is forced to 1 for the colour check, because the 0.8 opacity is checked separately on
    // the next line.
    EXPECT_EQ(hex(left.withAlpha(1.0f)), hex(juce::Colours::white));
    EXPECT_NEAR(left.getFloatAlpha(), 0.8f, 0.01f);
    EXPECT_EQ(hex(right.withAlpha(1.0f)), hex(juce::Colours::red));
}

// Icon data that the button must reject: pointer, byte count and a case name.
struct BadIconCase
{
    const char* name;
    const void* data;
    std::size_t size;
};

void PrintTo(const BadIconCase& c, std::ostream* os)
{
    *os << c.name;
}

class IconTextButtonBadIcon : public ::testing::TestWithParam<BadIconCase>
{
};

TEST_P(IconTextButtonBadIcon, KeepsThePreviousIcon)
{
    // Starts from a valid blue icon. The ASSERT confirms that it really drew, so the later
    // sameImage comparison proves the old icon survived rather than two blank images matching.
    IconTextButton button("name", blueSvg, std::strlen(blueSvg));
    button.setBounds(0, 0, 100, 30);
    const auto before = renderComponent(button);
    ASSERT_EQ(before.getPixelAt(10, 15).getBlue(), 0xff);

    button.setIcon(GetParam().data, GetParam().size);
    EXPECT_TRUE(sameImage(renderComponent(button), before));
}

// The three cases are a null pointer with a non-zero size, valid data with size 0, and 19 bytes
// (the length of that string) that are not an image.
INSTANTIATE_TEST_SUITE_P(Data, IconTextButtonBadIcon,
                         ::testing::Values(BadIconCase { "Null", nullptr, 100 },
                                           BadIconCase { "SizeZero", blueSvg, 0 },
                                           BadIconCase { "NotAnImage", "not an image at all", 19 }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IconTextButton, TextIsBrighterWhileTheMouseIsOver)
{
    // Scans only fully opaque pixels, so anti-aliased glyph edges cannot lower or raise the
    // result. It returns the highest red channel found in the text.
    auto brightestText = [](bool over) {
        IconTextButton button;
        button.setFont(getMontserratFont(20.0f));
        button.setButtonText("Tandrel");
        if (over)
            button.setState(juce::Button::buttonOver);
        const auto image = renderComponent(button);
        juce::uint8 brightest = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() == 0xff)
                    brightest = std::max(brightest, image.getPixelAt(x, y).getRed());
        return brightest;
    };
    // The text's red channel peaks at 200 normally and at 255 while the button is in the over
    // state.
    EXPECT_EQ(brightestText(false), 200);
    EXPECT_EQ(brightestText(true), 255);
}

// ---------------------------------------------------------------------------------------
TEST(AlbumCoverImageComponent, ShowsThePlaceholderOnTheTileWithoutAnImage)
{
    AlbumCoverImageComponent cover;
    cover.setBounds(0, 0, 100, 100);
    const auto image = renderComponent(cover);

    // Left corners rounded (radius 8), right corners square.
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(0, 99).getAlpha(), 0);
    EXPECT_TRUE(coloursNear(image.getPixelAt(99, 0), Palette::albumCoverBackground));
    EXPECT_TRUE(coloursNear(image.getPixelAt(99, 99), Palette::albumCoverBackground));

    auto isGrey = [&](juce::Colour c) { return coloursNear(c, juce::Colour(0xff8e8e8e)); };
    // The placeholder's grey must appear more than 50 times in the central 26 x 26 square, and
    // nowhere in the top 36 or bottom 36 rows.
    EXPECT_GT(countPixels(image, { 37, 37, 26, 26 }, isGrey), 50);
    EXPECT_EQ(countPixels(image, { 0, 0, 100, 36 }, isGrey), 0);
    EXPECT_EQ(countPixels(image, { 0, 64, 100, 36 }, isGrey), 0);
}

TEST(AlbumCoverImageComponent, ClipsTheCoverToTheRoundedLeftCornersAndFallsBackToThePlaceholder)
{
    AlbumCoverImageComponent cover;
    cover.setBounds(0, 0, 100, 100);
    // A 50 x 50 blue image, stretched to the 100 x 100 tile by stretchToFit.
    juce::Image art(juce::Image::RGB, 50, 50, true, juce::SoftwareImageType());
    art.clear(art.getBounds(), juce::Colours::blue);
    cover.setImage(art, juce::RectanglePlacement::stretchToFit);

    const auto withArt = renderComponent(cover);
    // The art is clipped like the placeholder: the rounded top-left corner is transparent, while
    // the square top-right corner and the centre are blue.
    EXPECT_EQ(withArt.getPixelAt(0, 0).getAlpha(), 0);
    EXPECT_TRUE(coloursNear(withArt.getPixelAt(99, 0), juce::Colours::blue));
    EXPECT_TRUE(coloursNear(withArt.getPixelAt(50, 50), juce::Colours::blue));

    // Setting an empty image must bring the placeholder back.
    cover.setImage(juce::Image());
    const auto withoutArt = renderComponent(cover);
    EXPECT_TRUE(coloursNear(withoutArt.getPixelAt(99, 0), Palette::albumCoverBackground));
    EXPECT_GT(countPixels(withoutArt, { 37, 37, 26, 26 },
                          [](auto c) { return coloursNear(c, juce::Colour(0xff8e8e8e)); }),
              50);
}

// ---------------------------------------------------------------------------------------
TEST(CheckBoxButton, TogglesOnClickAndShowsTheTickOnlyWhenOn)
{
    CheckBoxButton box("chkExclusiveSolo");
    box.setBounds(0, 0, 30, 30);
    EXPECT_EQ(box.getName(), "chkExclusiveSolo");

    const auto off = renderComponent(box);
    // Counts a pixel as white when red and green both exceed 0xf0; blue is not checked.
    auto isWhite = [](juce::Colour c) { return c.getRed() > 0xf0 && c.getGreen() > 0xf0; };
    EXPECT_EQ(countPixels(off, off.getBounds(), isWhite), 0);
    EXPECT_EQ(hex(off.getPixelAt(15, 15)), hex(Palette::controlFill));
    EXPECT_EQ(hex(off.getPixelAt(0, 15)), hex(Palette::inputBackground));
    // The off state has no white pixels. Its centre shows controlFill, its left edge at mid-height
    // shows inputBackground, and its rounded corner is transparent.
    EXPECT_EQ(off.getPixelAt(0, 0).getAlpha(), 0);

    // triggerClick delivers the click through the message queue, so the loop runs for 20 ms to let
    // it arrive before the toggle state is read.
    box.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    ASSERT_TRUE(box.getToggleState());
    const auto on = renderComponent(box);
    // The tick lies within the 13 x 13 square at (8, 8).
    EXPECT_GT(countPixels(on, { 8, 8, 13, 13 }, isWhite), 5);
    // Every white pixel in the image must lie inside the 13 x 13 tick square; white anywhere else
    // would make the whole-image count larger.
    EXPECT_EQ(countPixels(on, on.getBounds(), isWhite), countPixels(on, { 8, 8, 13, 13 }, isWhite));
}

// ---------------------------------------------------------------------------------------
TEST(RectangleComponent, FillsInItsColourAndTransparentDrawsNothing)
{
    RectangleComponent rect;
    rect.setBounds(0, 0, 10, 10);
    // The default colour draws nothing, so the pixel stays fully transparent until the colour
    // field is set.
    EXPECT_EQ(renderComponent(rect).getPixelAt(5, 5).getAlpha(), 0);
    rect.colour = Palette::separator;
    EXPECT_EQ(hex(renderComponent(rect).getPixelAt(5, 5)), hex(Palette::separator));
}

TEST(StaticLabel, StylesAndRepaints)
{
    StaticLabel label;
    label.setBounds(0, 0, 100, 20);
    label.setBackgroundColour(juce::Colours::red);
    // Counts repaints of label. Each reset below isolates a single setter, so every setter must
    // trigger its own repaint.
    RepaintCounter repaints(label);

    label.setStyle(StaticLabel::makeDimLabelStyle());
    EXPECT_GT(repaints.count(), 0);
    // The dim style's text colour, with alpha included.
    EXPECT_EQ(hex(label.getTextColour()), "FFB6B6B6");
    EXPECT_EQ(label.getFont().getTypefacePtr(), getRalewayFont(16.0f).getTypefacePtr());

    repaints.reset();
    label.setJustification(juce::Justification::centred);
    EXPECT_GT(repaints.count(), 0);

    repaints.reset();
    label.setText("Tandrel");
    EXPECT_GT(repaints.count(), 0);
}

TEST(StaticLabel, SetStyleKeepsTheBackground)
{
    StaticLabel label;
    label.setBounds(0, 0, 100, 20);
    label.setBackgroundColour(juce::Colours::red);
    // The background is set first, and applying a style afterwards must leave it in place.
    label.setStyle(StaticLabel::makeDefaultLabelStyle());
    EXPECT_EQ(hex(label.getTextColour()), "FFFFFFFF");
    // The far top-right pixel is clear of the text, so it shows the background only.
    EXPECT_EQ(hex(renderComponent(label).getPixelAt(99, 0)), hex(juce::Colours::red));
}
} // namespace

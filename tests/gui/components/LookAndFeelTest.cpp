// test-labels: gui
#include "gui/components/ColourScheme.h"
#include "gui/components/CustomLookAndFeel.h"
#include "gui/components/Fonts.h"
#include "gui/components/Palette.h"
#include "support/Rendering.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace
{
using tandrel::test::renderComponent;

// The true argument clears the image, so pixels nobody paints read back as fully transparent. The
// software image type keeps the pixels readable through getPixelAt.
juce::Image blankImage(int w, int h)
{
    return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// ---------------------------------------------------------------------------------------
struct FontCase
{
    // getter only names the test. make is the function under test, and family and style are what
    // its typeface must report.
    const char* getter;
    juce::Font (*make)(float);
    const char* family;
    const char* style;
};

// GoogleTest finds this overload to print the parameter, so failure messages show the getter's
// name.
void PrintTo(const FontCase& c, std::ostream* os)
{
    *os << c.getter;
}

class FontGetters : public ::testing::TestWithParam<FontCase>
{
};

// The test asks for two different heights, so the pointer comparison below shows that one typeface
// is shared whatever height is requested.
TEST_P(FontGetters, GiveTheEmbeddedFamilyAndStyleAtTheHeightAsked)
{
    const auto& c = GetParam();
    const auto font = c.make(23.0f);

    // ASSERT ends the test here, before the following lines dereference a null typeface.
    ASSERT_NE(font.getTypefacePtr(), nullptr);
    EXPECT_EQ(font.getTypefacePtr()->getName(), juce::String(c.family));
    EXPECT_EQ(font.getTypefacePtr()->getStyle(), juce::String(c.style));
    EXPECT_FLOAT_EQ(font.getHeight(), 23.0f);
    // One typeface object per getter, kept between calls.
    EXPECT_EQ(c.make(10.0f).getTypefacePtr(), font.getTypefacePtr());
    // The glyphs come from the font data, not an empty fallback.
    EXPECT_GT(font.getStringWidthFloat("Tandrel"), 0.0f);
}

// Six embedded font getters are covered, and each generated test is named after its getter.
INSTANTIATE_TEST_SUITE_P(Embedded, FontGetters,
                         ::testing::Values(FontCase { "getRalewayFont", getRalewayFont, "Raleway", "Regular" },
                                           FontCase { "getRalewayMediumFont", getRalewayMediumFont, "Raleway",
                                                      "Medium" },
                                           FontCase { "getRalewayExtraBoldFont", getRalewayExtraBoldFont,
                                                      "Raleway", "ExtraBold" },
                                           FontCase { "getMontserratFont", getMontserratFont, "Montserrat",
                                                      "Regular" },
                                           FontCase { "getMontserratBoldFont", getMontserratBoldFont,
                                                      "Montserrat", "Bold" },
                                           FontCase { "getMontserratLightFont", getMontserratLightFont,
                                                      "Montserrat", "Light" }),
                         [](const auto& info) { return std::string(info.param.getter); });

// The order matters: before must be built while no CustomLookAndFeel exists, and after must be
// built while one exists.
TEST(DefaultTypeface, AFontNamingNoTypefaceIsRalewayOnceTheLookAndFeelExists)
{
    const juce::Font before(14.0f);
    ASSERT_NE(before.getTypefacePtr(), nullptr);
    EXPECT_NE(before.getTypefacePtr()->getName(), "Raleway");

    CustomLookAndFeel lookAndFeel;
    const juce::Font after(14.0f);
    // Pointer equality with getRalewayTypeface shows that a plain Font resolves to that exact
    // typeface object, not to a separately loaded copy.
    EXPECT_EQ(after.getTypefacePtr(), getRalewayTypeface());

    // The label font is checked by typeface name, through the look and feel's own getLabelFont.
    juce::Label label({}, "text");
    EXPECT_EQ(lookAndFeel.getLabelFont(label).getTypefacePtr()->getName(), "Raleway");
}

// Each CustomLookAndFeel becomes the default when it is constructed. Destroying the current
// default must not hand the role back to an earlier, still-living instance.
TEST(DefaultLookAndFeel, IsTheLastConstructedAndFallsBackToTheFrameworksOwn)
{
    auto first = std::make_unique<CustomLookAndFeel>();
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), first.get());

    auto second = std::make_unique<CustomLookAndFeel>();
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), second.get());

    second.reset();
    auto& fallback = juce::LookAndFeel::getDefaultLookAndFeel();
    // first is still alive, yet the fallback is not a CustomLookAndFeel, so it must be the
    // framework's own.
    EXPECT_EQ(dynamic_cast<CustomLookAndFeel*>(&fallback), nullptr);

    // The default is cleared before first is destroyed, so later tests start from the framework's
    // own look and feel.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    first.reset();
}

TEST(SharedLookAndFeel, IsOneInstance)
{
    // Identical addresses on two calls show that one instance is kept and returned each time.
    EXPECT_EQ(&getSharedLookAndFeel(), &getSharedLookAndFeel());
}

// ---------------------------------------------------------------------------------------
struct ColourCase
{
    const char* name;
    int id;
    juce::Colour expected;
};

void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case builds a fresh look and feel and looks up one colour ID.
class LookAndFeelColours : public ::testing::TestWithParam<ColourCase>
{
};

TEST_P(LookAndFeelColours, AreSet)
{
    CustomLookAndFeel lookAndFeel;
    // Comparing getARGB integers makes a difference in alpha fail just like a difference in
    // colour.
    EXPECT_EQ(lookAndFeel.findColour(GetParam().id).getARGB(), GetParam().expected.getARGB());
}

// The drawable button backgrounds expect zero alpha. The window background is computed at run time
// from the framework's dark scheme, so it tracks whatever that scheme holds.
INSTANTIATE_TEST_SUITE_P(
    Table, LookAndFeelColours,
    ::testing::Values(
        ColourCase { "DrawableButtonBackground", juce::DrawableButton::backgroundColourId, juce::Colour(0x00000000) },
        ColourCase { "DrawableButtonBackgroundOn", juce::DrawableButton::backgroundOnColourId,
                     juce::Colour(0x00000000) },
        ColourCase { "SliderTrack", juce::Slider::trackColourId, juce::Colour(0xff585b5d) },
        ColourCase { "SliderBackground", juce::Slider::backgroundColourId, juce::Colour(0xff585b5d) },
        ColourCase { "SliderThumb", juce::Slider::thumbColourId, juce::Colour(0xffd12766) },
        ColourCase { "TextEditorText", juce::TextEditor::textColourId, juce::Colour(0xffffffff) },
        ColourCase { "TextEditorOutline", juce::TextEditor::outlineColourId, juce::Colour(0xff141517) },
        ColourCase { "ScrollBarThumb", juce::ScrollBar::thumbColourId, juce::Colour(0xffd12766) },
        ColourCase { "ComboBoxBackground", juce::ComboBox::backgroundColourId, juce::Colour(0xff2d3137) },
        ColourCase { "ComboBoxOutline", juce::ComboBox::outlineColourId, juce::Colour(0xff151a1d) },
        ColourCase { "PopupMenuBackground", juce::PopupMenu::backgroundColourId, juce::Colour(0xff2d3137) },
        // Each channel c becomes 255 - (255 - c) / 1.05, truncated as the framework does.
        ColourCase { "PopupMenuHighlight", juce::PopupMenu::highlightedBackgroundColourId,
                     juce::Colour(0xff363a40) },
        ColourCase { "TickDisabled", juce::ToggleButton::tickDisabledColourId, juce::Colour(0xff000000) },
        // Not set here: the dark scheme's own.
        ColourCase { "ResizableWindowBackground", juce::ResizableWindow::backgroundColourId,
                     juce::LookAndFeel_V4::getDarkColourScheme().getUIColour(
                         juce::LookAndFeel_V4::ColourScheme::windowBackground) }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColourSchemeRecord, HoldsFifteenOpaqueEntries)
{
    // Five entries are checked against exact values; the loop then requires every entry to be
    // fully opaque.
    const auto& scheme = ColourScheme::get();
    EXPECT_EQ(scheme[ColourScheme::brightText].getARGB(), 0xffffffffu);
    EXPECT_EQ(scheme[ColourScheme::dimText].getARGB(), 0xffc8c8c8u);
    EXPECT_EQ(scheme[ColourScheme::meterBackground].getARGB(), 0xff121212u);
    EXPECT_EQ(scheme[ColourScheme::aboutBackground].getARGB(), 0xff404040u);
    EXPECT_EQ(scheme[ColourScheme::orange].getARGB(), 0xffff560fu);
    // The cast assumes the entries are numbered 0 up to numEntries - 1. Streaming i names any
    // failing index.
    for (std::size_t i = 0; i < ColourScheme::numEntries; ++i)
        EXPECT_TRUE(scheme[static_cast<ColourScheme::Entry>(i)].isOpaque()) << i;
}

// ---------------------------------------------------------------------------------------
// Pixel probes of the look and feel's own drawing. Each case renders something with the
// look and feel installed as the default and names one pixel and its expected colour.
struct DrawCase
{
    const char* name;
    // render receives the test's look and feel, but the lambdas here ignore it and draw through
    // the default, which the freshly built instance has become.
    std::function<juce::Image(CustomLookAndFeel&)> render;
    // probe is the single pixel read from the rendered image and compared with expected.
    juce::Point<int> probe;
    juce::Colour expected;
};

void PrintTo(const DrawCase& c, std::ostream* os)
{
    *os << c.name;
}

class LookAndFeelDrawing : public ::testing::TestWithParam<DrawCase>
{
};

// Constructing the look and feel makes it the default, so each render below draws with it.
TEST_P(LookAndFeelDrawing, ProbedPixelHasTheExpectedColour)
{
    CustomLookAndFeel lookAndFeel;
    const auto image = GetParam().render(lookAndFeel);
    const auto actual = image.getPixelAt(GetParam().probe.x, GetParam().probe.y);
    // Comparing display strings with alpha included makes a failure print both colours readably.
    EXPECT_EQ(actual.toDisplayString(true), GetParam().expected.toDisplayString(true));
    // Clearing the default while lookAndFeel is still alive means the next case starts from the
    // framework's own look and feel. EXPECT_EQ does not abort, so this line always runs.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// A 200 px horizontal slider with no text box at value 0.5 centres the thumb at x = 100.
// dontSendNotification skips listener callbacks.
juce::Image renderSlider(bool enabled)
{
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange(0.0, 1.0);
    slider.setValue(0.5, juce::dontSendNotification);
    slider.setBounds(0, 0, 200, 24);
    slider.setEnabled(enabled);
    return renderComponent(slider);
}

// Only the height varies, so one helper covers both the normal editor and the 2 px case.
juce::Image renderTextEditor(int height)
{
    juce::TextEditor editor;
    editor.setBounds(0, 0, 100, height);
    return renderComponent(editor);
}

// The item is drawn straight through the default look and feel onto a transparent image. The
// arguments make it a non-separator, active, unhighlighted item with no submenu, empty text and
// shortcut, and no icon. White as the text colour makes the tick dash white.
juce::Image renderMenuItem(int height, bool ticked)
{
    auto image = blankImage(200, height);
    juce::Graphics g(image);
    const juce::Colour white(juce::Colours::white);
    juce::LookAndFeel::getDefaultLookAndFeel().drawPopupMenuItem(g, { 0, 0, 200, height }, false, true, false, ticked,
                                                                 false, {}, {}, nullptr, &white);
    return image;
}

juce::Image renderResizerBar(bool mouseOver)
{
    // An 8 x 40 vertical bar is drawn without dragging, and only the mouse-over flag varies.
    auto image = blankImage(8, 40);
    juce::Graphics g(image);
    juce::LookAndFeel::getDefaultLookAndFeel().drawStretchableLayoutResizerBar(g, 8, 40, true, mouseOver, false);
    return image;
}

// With insideProperty set, the box drawn is the one ChoicePropertyComponent creates as a child,
// and the loop keeps the last ComboBox found. Otherwise, or if no child is a ComboBox, the
// standalone box is drawn. Both stay alive until the render returns.
juce::Image renderComboBox(bool insideProperty)
{
    juce::Value value(1);
    juce::ChoicePropertyComponent property(value, "choice", { "one", "two" }, { 1, 2 });
    juce::ComboBox standalone;
    juce::ComboBox* box = &standalone;
    if (insideProperty)
        for (auto* child : property.getChildren())
            if (auto* found = dynamic_cast<juce::ComboBox*>(child))
                box = found;
    box->setBounds(0, 0, 120, 28);
    return renderComponent(*box);
}

// The 60 x 30 size fixes the tick box geometry that the toggle probes and the TickBox test rely
// on.
juce::Image renderToggle(bool on)
{
    juce::ToggleButton toggle;
    toggle.setBounds(0, 0, 60, 30);
    toggle.setToggleState(on, juce::dontSendNotification);
    return renderComponent(toggle);
}

// This is fully transparent, which is what cleared or unpainted pixels read as.
const juce::Colour transparent(0x00000000);

// Single-pixel probes pin shapes by their neighbours. A white (11, 12) with transparent (11, 11),
// (9, 12) and (12, 12) makes the dash one pixel high, starting at 10 and ending before 17 - 5 =
// 12. A transparent (0, 0) on the standalone combo box shows a rounded corner, while the
// property's box paints its outline there.
INSTANTIATE_TEST_SUITE_P(
    Probes, LookAndFeelDrawing,
    ::testing::Values(
        // Thumb (12 px) at x = 100 in the accent colour; a disabled slider shows none, only the value track.
        DrawCase { "EnabledSliderThumb", [](auto&) { return renderSlider(true); }, { 100, 7 }, Palette::accent },
        DrawCase { "DisabledSliderHasNoThumb", [](auto&) { return renderSlider(false); }, { 100, 7 }, transparent },
        DrawCase { "DisabledSliderValueTrack", [](auto&) { return renderSlider(false); }, { 50, 12 },
                   Palette::sliderTrack },
        DrawCase { "DisabledSliderBackgroundTrack", [](auto&) { return renderSlider(false); }, { 150, 12 },
                   Palette::sliderTrack },
        DrawCase { "TextEditorInnerFill", [](auto&) { return renderTextEditor(30); }, { 50, 15 },
                   Palette::controlFill },
        DrawCase { "TextEditorBorder", [](auto&) { return renderTextEditor(30); }, { 50, 0 },
                   Palette::inputBackground },
        // Two pixels high: only the outline fill, no inner fill of negative size.
        DrawCase { "TinyTextEditorOuterFillOnly", [](auto&) { return renderTextEditor(2); }, { 50, 1 },
                   Palette::inputBackground },
        // 24 px item: icon column round(22 / 1.3) = 17, dash from x 10 to 12 at y 12.
        DrawCase { "TickedMenuItemDash", [](auto&) { return renderMenuItem(24, true); }, { 11, 12 },
                   juce::Colours::white },
        DrawCase { "TickedMenuItemDashIsOneLine", [](auto&) { return renderMenuItem(24, true); }, { 11, 11 },
                   transparent },
        DrawCase { "TickedMenuItemDashStartsAtTen", [](auto&) { return renderMenuItem(24, true); }, { 9, 12 },
                   transparent },
        DrawCase { "TickedMenuItemDashEndsAtColumnLessFive", [](auto&) { return renderMenuItem(24, true); },
                   { 12, 12 }, transparent },
        // 20 px item: icon column 14 <= 15, no mark at all.
        DrawCase { "NarrowTickedMenuItemNoMark", [](auto&) { return renderMenuItem(20, true); }, { 10, 10 },
                   transparent },
        DrawCase { "UntickedMenuItemNoMark", [](auto&) { return renderMenuItem(24, false); }, { 11, 12 },
                   transparent },
        DrawCase { "ResizerBarIdle", [](auto&) { return renderResizerBar(false); }, { 4, 20 },
                   juce::Colours::black },
        DrawCase { "ResizerBarMouseOver", [](auto&) { return renderResizerBar(true); }, { 4, 20 },
                   juce::Colour(0xffb8860b) },
        DrawCase { "ComboBoxRoundCorner", [](auto&) { return renderComboBox(false); }, { 0, 0 }, transparent },
        DrawCase { "ComboBoxInPropertySquareCorner", [](auto&) { return renderComboBox(true); }, { 0, 0 },
                   Palette::comboBoxOutline },
        // Radius 0 with the inset radius clamped: the inner fill's corner is square, not spurred.
        DrawCase { "ComboBoxInPropertyInnerCorner", [](auto&) { return renderComboBox(true); }, { 2, 2 },
                   Palette::comboBoxBackground },
        DrawCase { "ComboBoxInPropertyBorder", [](auto&) { return renderComboBox(true); }, { 0, 14 },
                   Palette::comboBoxOutline },
        // Tick box: 27 px at (4, 1.5); black ring, control fill inside, tick colour when on.
        DrawCase { "TickBoxOffInnerFill", [](auto&) { return renderToggle(false); }, { 17, 15 },
                   Palette::controlFill }),
    [](const auto& info) { return std::string(info.param.name); });

// Setting the tick colour on this instance works because constructing it made it the default, and
// renderToggle draws through the default.
TEST(TickBox, TickIsScaledIntoATenPixelSquareInTheBoxCentre)
{
    CustomLookAndFeel lookAndFeel;
    const auto tickColour = juce::Colours::orange;
    lookAndFeel.setColour(juce::ToggleButton::tickColourId, tickColour);

    // 60 x 30 toggle: a 27-pixel tick box at (4, 1.5), centred on (17.5, 15).
    const auto image = renderToggle(true);
    // The square spans x = 12 ... 22 and y = 10 ... 20, covering the ten-pixel square around
    // (17.5, 15) after rounding to whole pixels.
    const juce::Rectangle<int> square(12, 10, 11, 11);
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getRed() > 0xe0 && image.getPixelAt(x, y).getBlue() < 0x40)
                ++(square.contains(x, y) ? inside : outside);

    // More than ten matches inside and none outside mean that the tick is drawn and lies wholly
    // within the square.
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace

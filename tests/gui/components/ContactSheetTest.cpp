// test-labels: gui
// Renders the small components and the look and feel's controls side by side into one PNG
// in the build tree, for a person to look at. Not compared against anything.
#include "BinaryData.h"
#include "gui/components/AlbumCoverImageComponent.h"
#include "gui/components/BorderedTextButton.h"
#include "gui/components/CheckBoxButton.h"
#include "gui/components/CustomLookAndFeel.h"
#include "gui/components/Fonts.h"
#include "gui/components/IconTextButton.h"
#include "gui/components/MessageComponent.h"
#include "gui/components/Palette.h"
#include "gui/components/PopupView.h"
#include "gui/components/RectangleComponent.h"
#include "gui/components/StaticLabel.h"
#include "support/Rendering.h"

#include <gtest/gtest.h>

namespace
{
// Draws onto one large image through a Graphics object that lives as long as the Sheet. Items are
// laid out left to right from a cursor (x, y), and heading() starts a new row. Although image is
// public and g is private, image is declared first, so it is constructed before g is built on it.
class Sheet
{
public:
    Sheet()
        : image(juce::Image::ARGB, 1100, 1540, true, juce::SoftwareImageType()),
          g(image)
    {
        g.fillAll(Palette::background);
    }

    // Moves the cursor to the start of a new row. y advances past the tallest item in the row plus
    // 10, but only if the row held something, so back-to-back headings add no blank space. For
    // example, a row of 40-high buttons has rowHeight 58, so y moves down by 68. Empty text only
    // breaks the row.
    void heading(const juce::String& text)
    {
        x = margin;
        y += rowHeight == 0 ? 0 : rowHeight + 10;
        rowHeight = 0;
        if (text.isEmpty())
            return;
        g.setColour(Palette::accent);
        g.setFont(getMontserratLightFont(18.0f));
        g.drawText(text, x, y, 800, 22, juce::Justification::left);
        y += 26;
    }

    // Sizes the component at the origin and paints it at the cursor with a saved state, so the
    // origin and clip are restored afterwards. It then draws the caption 2 pixels below the item.
    // The cursor advances by at least 90 + 14 pixels so that short captions fit; a 28-wide check
    // box moves x by 104. rowHeight reserves h + 18 for the item plus its caption.
    void place(juce::Component& component, int w, int h, const juce::String& caption)
    {
        component.setBounds(0, 0, w, h);
        {
            juce::Graphics::ScopedSaveState state(g);
            g.setOrigin(x, y);
            // Components fill their clip region, so limit it to their own bounds.
            g.reduceClipRegion(0, 0, w, h);
            component.paintEntireComponent(g, true);
        }
        g.setColour(juce::Colours::grey);
        g.setFont(getRalewayFont(12.0f));
        g.drawText(caption, x, y + h + 2, juce::jmax(w, 90), 14, juce::Justification::left);
        x += juce::jmax(w, 90) + 14;
        rowHeight = juce::jmax(rowHeight, h + 18);
    }

    juce::Image image;

private:
    juce::Graphics g;
    // Left inset of every row; heading() returns x to it.
    static constexpr int margin = 16;
    int x = margin;
    int y = 10;
    // The tallest item plus caption in the current row; 0 means the row is still empty.
    int rowHeight = 0;
};

TEST(ContactSheet, IsWrittenToTheBuildTree)
{
    CustomLookAndFeel lookAndFeel;
    Sheet sheet;

    sheet.heading("BorderedTextButton");
    // Pairs a caption with a style factory, so the three styles share the state loop below.
    struct Maker
    {
        const char* name;
        BorderedTextButton::Style (*make)();
    };
    for (auto maker : { Maker { "default", BorderedTextButton::makeDefaultButtonStyle },
                        Maker { "dark", BorderedTextButton::makeDarkButtonStyle },
                        Maker { "dark accent", BorderedTextButton::makeDarkAccentButtonStyle } })
    {
        // States 0 to 3 map to normal, over, down and disabled, and index the states array used in
        // the caption.
        for (auto state : { 0, 1, 2, 3 })
        {
            BorderedTextButton button;
            button.setStyle(maker.make());
            button.setButtonText("Report Bug");
            if (state == 1)
                button.setState(juce::Button::buttonOver);
            if (state == 2)
                button.setState(juce::Button::buttonDown);
            if (state == 3)
                button.setEnabled(false);
            static const char* const states[] = { "normal", "over", "down", "disabled" };
            sheet.place(button, 110, 40, juce::String(maker.name) + " " + states[state]);
        }
        // Ends the row, so each style gets its own row of four buttons.
        sheet.heading({});
    }
    {
        auto square = BorderedTextButton::makeDefaultButtonStyle();
        square.cornerRoundness = 0.0f;
        BorderedTextButton button;
        button.setStyle(square);
        button.setButtonText("Square");
        sheet.place(button, 110, 40, "roundness 0");
        BorderedTextButton tiny;
        tiny.setStyle(BorderedTextButton::makeDefaultButtonStyle());
        tiny.setButtonText("Hidden");
        // 11 pixels is the height at which the unit test shows the text is not drawn.
        sheet.place(tiny, 40, 11, "11 px high");
    }

    sheet.heading("CheckBoxButton, IconTextButton, StaticLabel, RectangleComponent");
    {
        CheckBoxButton off("off");
        sheet.place(off, 28, 28, "off");
        CheckBoxButton on("on");
        on.setToggleState(true, juce::dontSendNotification);
        sheet.place(on, 28, 28, "on");

        IconTextButton name("name", BinaryData::tick_svg, static_cast<std::size_t>(BinaryData::tick_svgSize));
        name.setFont(getMontserratFont(20.0f));
        name.setButtonText("Studio Receiver");
        sheet.place(name, 200, 30, "icon text");
        // The same button is placed a second time after changing its state. This works because
        // place() paints immediately, so the first image is already on the sheet.
        name.setState(juce::Button::buttonOver);
        sheet.place(name, 200, 30, "icon text, over");

        StaticLabel label;
        label.setStyle(StaticLabel::makeDefaultLabelStyle());
        label.setText("Default label");
        sheet.place(label, 130, 22, "default style");
        StaticLabel dim;
        dim.setStyle(StaticLabel::makeDimLabelStyle());
        dim.setText("Dim label");
        sheet.place(dim, 110, 22, "dim style");

        RectangleComponent separator;
        separator.colour = Palette::separator;
        // A single pixel high, so the caption sits right beneath the line.
        sheet.place(separator, 100, 1, "separator");
    }

    sheet.heading("AlbumCoverImageComponent");
    {
        AlbumCoverImageComponent placeholder;
        sheet.place(placeholder, 90, 90, "placeholder");

        juce::Image art(juce::Image::RGB, 90, 90, true, juce::SoftwareImageType());
        {
            // Scoped so that drawing into art is finished before the image is handed to the cover.
            juce::Graphics ag(art);
            ag.setGradientFill(juce::ColourGradient(Palette::accent, 0, 0, Palette::warning, 90, 90, false));
            ag.fillAll();
        }
        AlbumCoverImageComponent cover;
        cover.setImage(art, juce::RectanglePlacement::stretchToFit);
        sheet.place(cover, 90, 90, "cover");
    }

    sheet.heading("Look and feel");
    {
        juce::Slider volume(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        volume.setRange(-30.0, 0.0);
        volume.setValue(-10.0, juce::dontSendNotification);
        sheet.place(volume, 160, 24, "slider");
        juce::Slider disabled(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        disabled.setRange(0.0, 1.0);
        disabled.setValue(0.4, juce::dontSendNotification);
        disabled.setEnabled(false);
        sheet.place(disabled, 160, 24, "slider disabled");

        juce::TextEditor editor;
        editor.setFont(getRalewayMediumFont(16.0f));
        editor.setIndents(8, 7);
        editor.setText("Tandrel");
        sheet.place(editor, 150, 34, "text editor");

        juce::ComboBox combo;
        combo.addItem("Built-in Output", 1);
        combo.setSelectedId(1, juce::dontSendNotification);
        sheet.place(combo, 180, 30, "combo box");

        juce::ToggleButton toggle("Attach diagnostics");
        toggle.setToggleState(true, juce::dontSendNotification);
        sheet.place(toggle, 170, 25, "toggle");
    }

    sheet.heading("Fonts");
    {
        struct Sample
        {
            const char* name;
            juce::Font (*make)(float);
        };
        for (auto sample : { Sample { "Raleway", getRalewayFont }, Sample { "Raleway Medium", getRalewayMediumFont },
                             Sample { "Raleway ExtraBold", getRalewayExtraBoldFont },
                             Sample { "Montserrat", getMontserratFont }, Sample { "Montserrat Bold", getMontserratBoldFont },
                             Sample { "Montserrat Light", getMontserratLightFont } })
        {
            StaticLabel label;
            label.setStyle(StaticLabel::makeDefaultLabelStyle());
            label.setFont(sample.make(18.0f));
            label.setText(sample.name);
            sheet.place(label, 130, 24, {});
        }
    }

    sheet.heading("MessageComponent");
    {
        // Each message is 650 wide, and two of them would not fit in the 1100-wide sheet. The
        // empty headings between them put each message on its own row.
        MessageComponent warning(MessageComponent::warning, "Currently Tandrel does not support Apple Music", {}, 5, {});
        warning.addRepeat(5, {});
        sheet.place(warning, 650, 70, "warning, repeated, countdown");
        sheet.heading({});
        MessageComponent error(MessageComponent::error, "Error: 500 Internal Server Error", "Retry", -1, {});
        sheet.place(error, 650, 70, "error with action");
        sheet.heading({});
        MessageComponent info(MessageComponent::info, "Please enter your name.", {}, 0, {});
        sheet.place(info, 400, 70, "info, narrow");
    }

    sheet.heading("PopupView");
    {
        PopupView about;
        about.setTitle("ABOUT");
        about.addButton("Report Bug", {});
        sheet.place(about, 500, 490, "title and one button");
        PopupView bare;
        sheet.place(bare, 300, 200, "bare");
    }

    // The size check only guards against an empty or failed write. The path is printed so that a
    // person can find and open the sheet.
    const auto file = tandrel::test::writePngBesideTestProgram(sheet.image, "components-contact-sheet.png");
    EXPECT_GT(file.getSize(), 1000);
    std::cout << "contact sheet: " << file.getFullPathName() << std::endl;
    // Resets the default look and feel so none is left referring to lookAndFeel once it is
    // destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace

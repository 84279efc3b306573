// test-labels: gui asan
#include "BinaryData.h"
#include "gui/components/Fonts.h"
#include "gui/views/HeaderView.h"
#include "gui/views/IApplicationContext.h"
#include "support/ComponentLookup.h"
#include "support/FakeAirplayServer.h"
#include "support/MessagePump.h"
#include "support/StandaloneTestContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

namespace
{
using tandrel::test::FakeAirplayServer;
using tandrel::test::findChildNamed;
using tandrel::test::findChildOfType;
using tandrel::test::runPostedMessages;
using tandrel::test::StandaloneTestContext;

// The editor's width and the header's height, used for most layouts below.
constexpr int editorWidth = 960;
constexpr int headerHeight = 87;

/** The settings button's width for a name: its 20-pixel icon square, the text, 10 more. */
int idealButtonWidth(const juce::String& name)
{
    // Uses the same font size the test expects the button to measure with; for example, a 60-pixel
    // text gives 90.
    return 20 + getMontserratFont(18.0f).getStringWidth(name) + 10;
}

class HeaderViewTest : public testing::Test
{
protected:
    // Laid out at editor size, so every test starts from the standard geometry.
    HeaderViewTest() { header.setSize(editorWidth, headerHeight); }

    // Null when no button has that name; callers assert before use.
    juce::Button* settingsButton() { return findChildNamed<juce::Button>(header, "btnSettings"); }

    // Declared before the header, which is built from it.
    FakeAirplayServer server;
    HeaderView header { server, defaultApplicationContext };
};

// ---------------------------------------------------------------------------------------
struct GeometryCase
{
    // Name of the case, used for its test name.
    const char* name;
    // The server's name, shown on the settings button.
    const char* airplayName;
    /** Wider than the 200-pixel limit, which the button then takes. */
    bool overLong;
};

void PrintTo(const GeometryCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeaderGeometry : public HeaderViewTest, public testing::WithParamInterface<GeometryCase>
{
};

// The maker's logo starts at the 18-pixel margin and ends at 268. The product logo ends at 942, 18
// from the right. The separator runs from 810 to 813, 19 pixels left of the product logo. The name
// button ends another 19 pixels left of the separator, at 791.
TEST_P(HeaderGeometry, LogosSeparatorAndNameButtonTakeTheirPlaces)
{
    const auto& c = GetParam();
    server.setAirplayName(c.airplayName);

    auto* maker = findChildNamed<juce::DrawableButton>(header, "btnVantorelLogo");
    auto* product = findChildNamed<juce::DrawableButton>(header, "btnTandrelLogo");
    auto* separator = findChildOfType<RectangleComponent>(header);
    auto* button = settingsButton();
    ASSERT_NE(maker, nullptr);
    ASSERT_NE(product, nullptr);
    ASSERT_NE(separator, nullptr);
    ASSERT_NE(button, nullptr);

    EXPECT_EQ(maker->getBounds(), juce::Rectangle<int>(18, 0, 250, 87));
    EXPECT_EQ(product->getBounds(), juce::Rectangle<int>(832, 0, 110, 87));
    EXPECT_EQ(separator->getBounds(), juce::Rectangle<int>(810, 18, 3, 50));

    // The case's flag must agree with the measured text, or the test would check the wrong branch;
    // an over-long name gets width 200 and so starts at x 591.
    const auto ideal = idealButtonWidth(c.airplayName);
    ASSERT_EQ(ideal > 200, c.overLong) << ideal;
    const auto width = c.overLong ? 200 : ideal;
    // Ends 19 pixels left of the separator, whatever its width.
    EXPECT_EQ(button->getBounds(), juce::Rectangle<int>(791 - width, 33, width, 20));
    EXPECT_EQ(button->getButtonText(), c.airplayName);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HeaderGeometry,
    testing::Values(GeometryCase { "short", "Tandrel", false },
                    GeometryCase { "overLong", "The receiver in the second studio upstairs", true }),
    [](const auto& info) { return std::string(info.param.name); });

// The server's name starts as "Tandrel". Each rename resizes the button to its text but keeps its
// right edge at 791.
TEST_F(HeaderViewTest, NameChangeFromTheServerRelaysTheButton)
{
    auto* button = settingsButton();
    ASSERT_NE(button, nullptr);
    // The subscription's replay put the server's name there.
    EXPECT_EQ(button->getButtonText(), "Tandrel");

    server.setAirplayName("Kitchen");
    EXPECT_EQ(button->getButtonText(), "Kitchen");
    EXPECT_EQ(button->getWidth(), idealButtonWidth("Kitchen"));
    EXPECT_EQ(button->getRight(), 791);

    server.setAirplayName("Studio B");
    EXPECT_EQ(button->getWidth(), idealButtonWidth("Studio B"));
    EXPECT_EQ(button->getRight(), 791);
}

// A separate server and header, so no layout of the fixture's header can have sized this button
// first.
TEST_F(HeaderViewTest, NameButtonWidthDoesNotDependOnAnEarlierLayout)
{
    // The first layout of a fresh header, before the button has any height, gives the
    // same width as every later one.
    FakeAirplayServer otherServer;
    HeaderView fresh(otherServer, defaultApplicationContext);
    fresh.setSize(editorWidth, headerHeight);
    auto* button = findChildNamed<juce::Button>(fresh, "btnSettings");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getWidth(), idealButtonWidth("Tandrel"));
}

// Each logo's artwork declares the size it is drawn at in its viewBox, and the button fits the
// drawable into its bounds.
TEST_F(HeaderViewTest, LogosAreShownFromArtworkOfTheirSizes)
{
    struct Logo
    {
        const char* button;
        const char* svg;
        int svgSize;
        int width;
        int height;
    };
    // Button name, embedded SVG data with its byte count, and the viewBox width and height
    // expected in it.
    const Logo logos[] = { { "btnVantorelLogo", BinaryData::makerwordmark_svg, BinaryData::makerwordmark_svgSize, 220, 18 },
                           { "btnTandrelLogo", BinaryData::productlogo_svg, BinaryData::productlogo_svgSize, 84, 26 } };

    for (const auto& logo : logos)
    {
        SCOPED_TRACE(logo.button);
        auto* button = findChildNamed<juce::DrawableButton>(header, logo.button);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_NE(button->getNormalImage(), nullptr);
        EXPECT_EQ(button->getStyle(), juce::DrawableButton::ImageFitted);

        // Built from the byte count, since the test takes the data's length from that count.
        const auto svg = juce::parseXML(juce::String::fromUTF8(logo.svg, logo.svgSize));
        ASSERT_NE(svg, nullptr);
        EXPECT_EQ(svg->getStringAttribute("viewBox"), "0 0 " + juce::String(logo.width) + " " + juce::String(logo.height));
    }
}

// ---------------------------------------------------------------------------------------
struct SelectorCase
{
    // Name of the case, used for its test name.
    const char* name;
    // Whether the header gets the standalone context, which has a device manager.
    bool withDeviceManager;
    // The width the header is laid out at.
    int headerWidth;
    const char* airplayName;
    /** Less than 220 pixels between the logo and the name button, margins taken off. */
    bool narrow;
};

void PrintTo(const SelectorCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeaderDeviceSelector : public testing::TestWithParam<SelectorCase>
{
};

// The selector exists only with the standalone context. It is centred between the maker's logo and
// the name button, with a margin of 38 pixels on each side and a width of at most 220.
TEST_P(HeaderDeviceSelector, OnlyWithADeviceManagerBetweenTheLogoAndTheNameButton)
{
    const auto& c = GetParam();
    // Declared first so it is destroyed after the header and its selector.
    StandaloneTestContext standalone; // outlives the header's selector
    FakeAirplayServer server;
    server.setAirplayName(c.airplayName);
    HeaderView header(server, c.withDeviceManager ? static_cast<IApplicationContext&>(standalone)
                                                  : defaultApplicationContext);
    header.setSize(c.headerWidth, headerHeight);

    auto* selector = findChildOfType<DeviceSelector>(header);
    ASSERT_EQ(selector != nullptr, c.withDeviceManager);
    if (selector == nullptr)
        return;

    EXPECT_TRUE(selector->isVisible());
    // Only the device box: no output-channel boxes in the header.
    EXPECT_NE(findChildNamed<juce::ComboBox>(*selector, "cmbDevice"), nullptr);
    EXPECT_EQ(findChildNamed<juce::ComboBox>(*selector, "cmbOutputChannel1"), nullptr);

    // Between the maker's logo (ends at 268) and the name button, 38 pixels off each.
    auto* button = findChildNamed<juce::Button>(header, "btnSettings");
    ASSERT_NE(button, nullptr);
    // 268 + 38 = 306 is the leftmost x the selector may take.
    const auto left = 268 + 38;
    // For example, a button at x 700 leaves 700 - 38 - 306 = 356 pixels, so the selector is 220
    // wide at 306 + (356 - 220) / 2 = 374.
    const auto room = button->getX() - 38 - left;
    ASSERT_EQ(room < 220, c.narrow) << room;
    const auto width = std::min(room, 220);
    EXPECT_EQ(selector->getBounds(), juce::Rectangle<int>(left + (room - width) / 2, 24, width, 39));
}

INSTANTIATE_TEST_SUITE_P(
    Contexts, HeaderDeviceSelector,
    testing::Values(SelectorCase { "pluginHost", false, editorWidth, "Tandrel", false },
                    SelectorCase { "standalone", true, editorWidth, "Tandrel", false },
                    SelectorCase { "standaloneLongName", true, editorWidth, "The receiver in the second studio upstairs",
                                   false },
                    SelectorCase { "standaloneNarrow", true, 800, "Tandrel", true }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
enum class Callback
{
    // The callback the maker's logo fires.
    about,
    // The callback the product logo and the name button fire.
    settings
};

struct ControlCase
{
    // Component name of the button clicked.
    const char* button;
    // Which callback that button should fire.
    Callback calls;
};

struct CallbacksSet
{
    const char* name;
    // Whether onAboutClicked is set.
    bool about;
    // Whether onSettingsClicked is set.
    bool settings;
};

void PrintTo(const std::tuple<ControlCase, CallbacksSet>& c, std::ostream* os)
{
    *os << std::get<0>(c).button << " with " << std::get<1>(c).name;
}

class HeaderClicks : public HeaderViewTest, public testing::WithParamInterface<std::tuple<ControlCase, CallbacksSet>>
{
};

// An unset callback must be skipped, not called, and no button may fire the other callback.
TEST_P(HeaderClicks, ControlCallsItsCallbackOnlyWhenSet)
{
    const auto& [control, set] = GetParam();
    int aboutCalls = 0;
    int settingsCalls = 0;
    if (set.about)
        header.onAboutClicked = [&aboutCalls] { ++aboutCalls; };
    if (set.settings)
        header.onSettingsClicked = [&settingsCalls] { ++settingsCalls; };

    auto* button = findChildNamed<juce::Button>(header, control.button);
    ASSERT_NE(button, nullptr);
    button->triggerClick();
    runPostedMessages();

    // A count is 1 only when the clicked button maps to that callback and the callback was set.
    EXPECT_EQ(aboutCalls, control.calls == Callback::about && set.about ? 1 : 0);
    EXPECT_EQ(settingsCalls, control.calls == Callback::settings && set.settings ? 1 : 0);
}

// Every button with every set of callbacks, three times four cases.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderClicks,
    testing::Combine(testing::Values(ControlCase { "btnVantorelLogo", Callback::about },
                                     ControlCase { "btnTandrelLogo", Callback::settings },
                                     ControlCase { "btnSettings", Callback::settings }),
                     testing::Values(CallbacksSet { "none", false, false }, CallbacksSet { "aboutOnly", true, false },
                                     CallbacksSet { "settingsOnly", false, true }, CallbacksSet { "both", true, true })),
    [](const auto& info) {
        // Test names read as the button, an underscore, then the set, such as
        // "btnSettings_aboutOnly".
        return std::string(std::get<0>(info.param).button) + "_" + std::get<1>(info.param).name;
    });
} // namespace

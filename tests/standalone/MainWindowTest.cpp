// test-labels: gui
// The standalone window's place in the saved state: the client area, read back from what
// the program wrote and from what earlier versions wrote (the framework's form, with the
// frame's size after the area), kept within the size limits and on a screen.
#include "standalone/MainWindow.h"
#include "support/IgnoredXErrors.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace
{
struct PlacementCase
{
    const char* name;
    const char* saved;
    /** Where the client area goes; nothing: the text is refused and the window stays. */
    std::optional<juce::Rectangle<int>> expected;

    friend void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }
};

class MainWindowPlacement : public testing::TestWithParam<PlacementCase>
{
protected:
    tandrel::test::IgnoredXErrors ignoredXErrors;
};

TEST_P(MainWindowPlacement, RestoresTheClientAreaWithinTheLimitsAndOnAScreen)
{
    auto* content = new juce::Component();
    content->setSize(960, 594);
    MainWindow window("Tandrel", content);
    window.setVisible(true);
    const juce::Rectangle<int> before { 100, 80, 960, 594 };
    window.setBounds(before);

    const auto& expected = GetParam().expected;
    EXPECT_EQ(window.restorePlacement(GetParam().saved), expected.has_value());
    EXPECT_EQ(window.getBounds(), expected.value_or(before));
    // Without a window manager the area is where it was put, and it is saved as such.
    tandrel::test::pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(window.getPlacement(), expected.value_or(before).toString());
}

INSTANTIATE_TEST_SUITE_P(
    SavedPlacements, MainWindowPlacement,
    testing::Values(PlacementCase { "clientArea", "40 60 900 520", juce::Rectangle<int> { 40, 60, 900, 520 } },
                    // The frame is the window manager's, around the area: it neither moves
                    // nor shrinks the area.
                    PlacementCase { "earlierFormWithTheFrameSize", "40 60 900 520 frame 20 1 5 1",
                                    juce::Rectangle<int> { 40, 60, 900, 520 } },
                    PlacementCase { "belowTheSizeLimits", "40 60 300 200", juce::Rectangle<int> { 40, 60, 666, 318 } },
                    // The virtual display is 1280 by 1024.
                    PlacementCase { "offEveryScreen", "5000 4000 900 520", juce::Rectangle<int> { 380, 504, 900, 520 } },
                    PlacementCase { "noArea", "900 520", std::nullopt },
                    PlacementCase { "emptyArea", "40 60 0 520", std::nullopt },
                    PlacementCase { "notNumbers", "left top wide high", std::nullopt }),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });
} // namespace

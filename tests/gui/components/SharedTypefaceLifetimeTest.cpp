// test-labels: gui asan
// The embedded typefaces and the shared look and feel live as long as the framework: a
// process that has drawn text ends without a report from the framework's leak counters
// (Debug builds only), so that a real leak stands out, and a framework started again (as a
// plug-in host does) makes them afresh.
#include "gui/components/CustomLookAndFeel.h"
#include "gui/components/Fonts.h"
#include "gui/components/MessageContainer.h"
#include "gui/components/PopupView.h"
#include "support/Rendering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace
{
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using tandrel::test::renderComponent;

void drawTextInEveryTypeface()
{
    juce::Image image(juce::Image::ARGB, 400, 60, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    for (auto* make : { getRalewayFont, getRalewayMediumFont, getRalewayExtraBoldFont, getMontserratFont,
                        getMontserratBoldFont, getMontserratLightFont })
    {
        g.setFont(make(20.0f));
        g.drawText("Dismiss [5] Tandrel 0123", image.getBounds(), juce::Justification::centredLeft);
    }

    // The components as the editor shows them: a message (shared look and feel, whose default
    // sans-serif typeface is Raleway) and a popup with a title and a button.
    MessageContainer container;
    container.setBounds(0, 0, 700, 200);
    container.addMessageComponent(MessageComponent::warning, "Connection refused", "Retry", 5, {});
    renderComponent(container);

    PopupView popup;
    popup.setTitle("ABOUT");
    popup.addButton("Report Bug", {});
    popup.setSize(500, 490);
    renderComponent(popup);

    juce::Label label({}, "Text in no typeface of its own");
    label.setLookAndFeel(&getSharedLookAndFeel());
    label.setSize(300, 30);
    renderComponent(label);
    label.setLookAndFeel(nullptr);
}

void drawTextAndLeakAPath()
{
    drawTextInEveryTypeface();
    // Kept reachable, so that only the framework's counters see it.
    static auto* leaked = new juce::Path();
    leaked->addRectangle(0.0f, 0.0f, 1.0f, 1.0f);
}

/** Does the work, then ends as the application does: the framework shuts down, then the
    process exits and static storage (the leak counters among it) is destroyed. */
[[noreturn]] void runAndExit(void (*work)())
{
    work();
    juce::shutdownJuce_GUI();
    std::exit(0);
}

struct ExitCase
{
    const char* name;
    void (*work)();
    bool leakReported;
};

void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class LeakReportAtExit : public ::testing::TestWithParam<ExitCase>
{
};

TEST_P(LeakReportAtExit, NamesOnlyObjectsThatWereReallyLeaked)
{
#if !JUCE_CHECK_MEMORY_LEAKS
    GTEST_SKIP() << "the framework counts leaked objects only in Debug builds";
#endif
    // The child runs this executable afresh, so that it starts from a single thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto& c = GetParam();
    if (c.leakReported)
    {
        EXPECT_EXIT(runAndExit(c.work), ::testing::ExitedWithCode(0),
                    HasSubstr("Leaked objects detected: 1 instance(s) of class Path"));
    }
    else
    {
        EXPECT_EXIT(runAndExit(c.work), ::testing::ExitedWithCode(0),
                    AllOf(Not(HasSubstr("Leaked objects")), Not(HasSubstr("Assertion failure"))));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LeakReportAtExit,
                         ::testing::Values(ExitCase { "DrewText", drawTextInEveryTypeface, false },
                                           // The report still works: a real leak is named.
                                           ExitCase { "DrewTextAndLeakedAPath", drawTextAndLeakAPath, true }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharedTypefaces, AreMadeAfreshWhenTheFrameworkStartsAgain)
{
    drawTextInEveryTypeface();
    juce::shutdownJuce_GUI();
    juce::initialiseJuce_GUI();

    // Nothing left from before the restart is used: the text draws and measures as before.
    drawTextInEveryTypeface();
    EXPECT_EQ(getRalewayFont(17.0f).getTypefacePtr()->getName(), "Raleway");
    EXPECT_EQ(getSharedLookAndFeel().getTypefaceForFont(juce::Font(17.0f)), getRalewayTypeface());
    EXPECT_GT(getMontserratLightFont(24.0f).getStringWidthFloat("ABOUT"), 0.0f);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &getSharedLookAndFeel());
}
} // namespace

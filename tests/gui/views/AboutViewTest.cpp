// test-labels: gui asan
#include "diagnostics/BugReport.h"
#include "gui/components/PopupViewContainer.h"
#include "gui/views/AboutView.h"
#include "gui/views/ReportBugPopupView.h"
#include "support/ComponentLookup.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/RecordingUrlOpener.h"

#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using tandrel::test::findChildNamed;
using tandrel::test::findChildOfType;
using tandrel::test::LogCapture;
using tandrel::test::runPostedMessages;

using RecordingOpener = tandrel::test::RecordingUrlOpener;

// One row of the layout table. Each rectangle is an offset from the trimmed content area's
// top-left corner and is added to `origin` before comparing, and `logoArea` is read only when
// `withLogo` is true.
struct LayoutCase
{
    const char* name;
    bool withLogo;
    juce::Rectangle<int> logoArea; // relative to the content area's reduced left edge and top
    juce::Rectangle<int> text;
    juce::Rectangle<int> website;

    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class AboutLayout : public testing::TestWithParam<LayoutCase>
{
};

// The view's size is fixed at 500 by 490, so each expected rectangle in the table is an exact
// pixel position rather than a proportion.
TEST_P(AboutLayout, StacksLogoTextAndWebsiteButton)
{
    const auto& param = GetParam();
    RecordingOpener opener;
    AboutView view(opener.launcherFor("https://example.org/about"),
                   param.withLogo ? AboutView::makeLogo() : nullptr);
    ASSERT_EQ(view.getWidth(), 500);
    ASSERT_EQ(view.getHeight(), 490);

    // Trimming 20 from each side leaves 420 wide, so the untrimmed content area is 460 wide; the
    // 266 height bounds the table, whose website button ends at 220 + 46 = 266.
    const auto content = view.getContentArea().withTrimmedLeft(20).withTrimmedRight(20);
    ASSERT_EQ(content.getWidth(), 420);
    ASSERT_EQ(content.getHeight(), 266);
    const auto origin = content.getPosition();

    auto* text = findChildOfType<juce::TextEditor>(view);
    auto* website = findChildNamed<juce::Button>(view, "btnWebsite");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(website, nullptr);
    EXPECT_EQ(text->getBounds(), param.text + origin);
    EXPECT_EQ(website->getBounds(), param.website + origin);

    auto* logo = findChildOfType<juce::Drawable>(view);
    // Presence of the logo must match the case exactly; this assertion also stops the test before
    // the logo block could use a logo that should not exist.
    ASSERT_EQ(logo != nullptr, param.withLogo);
    if (logo != nullptr)
    {
        // Scaled into the logo area keeping its proportions and centred: it fits, and fills
        // the area's width or its height.
        const auto drawn = logo->getDrawableBounds().transformedBy(logo->getTransform());
        const auto area = (param.logoArea + origin).toFloat();
        EXPECT_NEAR(drawn.getCentreX(), area.getCentreX(), 0.5f);
        EXPECT_NEAR(drawn.getCentreY(), area.getCentreY(), 0.5f);
        EXPECT_LE(drawn.getWidth(), area.getWidth() + 0.5f);
        EXPECT_LE(drawn.getHeight(), area.getHeight() + 0.5f);
        // An aspect-preserving fit touches the area on at least one axis. A square logo in the 420
        // by 35 area, for example, would be 35 by 35 and match the height.
        EXPECT_TRUE(std::abs(drawn.getWidth() - area.getWidth()) <= 0.5f
                    || std::abs(drawn.getHeight() - area.getHeight()) <= 0.5f)
            << drawn.toString() << " in " << area.toString();
    }
}

// With the logo, a 35 high logo strip and a 20 gap put the text at 55 for 145 rows. Without it,
// the text starts at 20 and is 180 high. Both end at 200, so the website button stays at 220.
INSTANTIATE_TEST_SUITE_P(
    Logo, AboutLayout,
    testing::Values(LayoutCase { "withLogo", true, { 0, 0, 420, 35 }, { 0, 55, 420, 145 }, { 0, 220, 420, 46 } },
                    LayoutCase { "withoutLogo", false, {}, { 0, 20, 420, 180 }, { 0, 220, 420, 46 } }),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The layout test's fit checks need a logo with non-empty bounds; this checks that the embedded
// drawing yields one.
TEST(AboutView, EmbeddedWordmarkCanBeMade)
{
    auto logo = AboutView::makeLogo();
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->getDrawableBounds().isEmpty());
}

// The button label is only the host, while the opener must receive the full address, path and
// query included.
TEST(AboutView, WebsiteButtonShowsTheHostAndOpensTheFullAddress)
{
    RecordingOpener opener;
    AboutView view(opener.launcherFor("https://maker.example/support/page?x=1"), nullptr);
    auto* website = findChildNamed<juce::Button>(view, "btnWebsite");
    ASSERT_NE(website, nullptr);
    EXPECT_EQ(website->getButtonText(), "maker.example");

    website->triggerClick();
    // Posted messages are run before checking, so an open that waits for the message loop is still
    // recorded.
    runPostedMessages();

    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened.front(), "https://maker.example/support/page?x=1");
}

TEST(AboutView, BrowserThatCannotBeOpenedIsLogged)
{
    RecordingOpener opener;
    // The recording opener reports failure, and exactly one log line must follow from the single
    // click.
    opener.succeeds = false;
    LogCapture log;
    AboutView view(opener.launcherFor("https://maker.example"), nullptr);

    findChildNamed<juce::Button>(view, "btnWebsite")->triggerClick();
    runPostedMessages();

    EXPECT_EQ(log.count("Failed to open url in default browser"), 1u);
}

TEST(AboutView, ReportBugCallsTheOpenerOnlyOnceSet)
{
    RecordingOpener opener;
    AboutView view(opener.launcherFor("https://maker.example"), nullptr);
    auto* reportBug = findChildNamed<juce::Button>(view, "btnReportBug");
    ASSERT_NE(reportBug, nullptr);

    // This click happens before any callback is set and must do nothing, so `calls` counts only
    // the second click and ends at 1.
    reportBug->triggerClick();
    runPostedMessages();

    int calls = 0;
    view.onReportBugClicked = [&calls] { ++calls; };
    reportBug->triggerClick();
    runPostedMessages();
    EXPECT_EQ(calls, 1);
}

TEST(AboutView, ReportBugShowsTheFormInItsPlaceWithoutDeletingItselfInTheClick)
{
    BugReport report;
    PopupViewContainer container;
    container.setBounds(0, 0, 800, 600);
    RecordingOpener opener;
    // The `SafePointer` is taken before the view is handed to the container. It becomes null once
    // the container deletes the view, which is what the final check waits for.
    std::unique_ptr<PopupView> popup = std::make_unique<AboutView>(opener.launcherFor("https://maker.example"), nullptr);
    juce::Component::SafePointer<AboutView> about(dynamic_cast<AboutView*>(popup.get()));
    container.showPopupView(popup, PopupViewContainer::enqueue);
    about->onReportBugClicked = [&container, &report] {
        std::unique_ptr<PopupView> form = std::make_unique<ReportBugPopupView>(report);
        container.showPopupView(form, PopupViewContainer::followUp);
    };

    findChildNamed<juce::Button>(*about, "btnReportBug")->triggerClick();
    runPostedMessages();

    EXPECT_NE(dynamic_cast<ReportBugPopupView*>(container.getShownPopupView()), nullptr);
    // Only the form is left in the queue, so the About view was taken out when the follow-up form
    // was shown.
    EXPECT_EQ(container.getNumQueuedPopupViews(), 1);
    // The About view is deleted only later, from the message loop. Deleting it inside the click
    // would leave its own button's handler running on freed memory.
    EXPECT_TRUE(tandrel::test::pumpUntil([&about] { return about == nullptr; }));
}

TEST(AboutView, TextNamesProductVersionBuildAndMaker)
{
    const auto text = AboutView::makeAboutText();
    EXPECT_TRUE(text.contains("Tandrel"));
    EXPECT_TRUE(text.contains("v2.6.1"));
    EXPECT_TRUE(text.contains("build 38"));
    EXPECT_TRUE(text.contains("Vantorel Audio"));
}
} // namespace

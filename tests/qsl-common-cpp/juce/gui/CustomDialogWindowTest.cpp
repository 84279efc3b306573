// test-labels: gui asan

#include "qsl-common-cpp/juce/gui/CustomDialogWindow.h"
#include "support/MessagePump.h"
#include "support/XTestPointer.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace
{
using tandrel::test::pumpUntil;
using tandrel::test::runPostedMessages;

// placement is the integer code given to placementPosition; expected is the content's resulting
// top-left corner.
struct PlacementCase
{
    int placement;
    juce::Point<int> expected;

    friend void PrintTo(const PlacementCase& c, std::ostream* os) { *os << "placement " << c.placement; }
};

class CustomDialogPlacement : public testing::TestWithParam<PlacementCase>
{
};

// An anchor of 100 by 20 at (200, 300) and content of 300 by 100: centred on the anchor
// the content would sit at (100, 260).
TEST_P(CustomDialogPlacement, PlacesTheContentAroundTheAnchor)
{
    // Arguments are the anchor as (x, y, width, height), the content's width and height, and the
    // placement code.
    EXPECT_EQ(qsl::CustomDialogWindow::placementPosition({ 200, 300, 100, 20 }, 300, 100, GetParam().placement),
              GetParam().expected);
}

// Codes 9 and -1 expect the same point as code 1, the position centred on the anchor.
INSTANTIATE_TEST_SUITE_P(Placements, CustomDialogPlacement,
                         testing::Values(PlacementCase { 0, { -60, 260 } }, PlacementCase { 1, { 100, 260 } },
                                         PlacementCase { 2, { 260, 260 } }, PlacementCase { 3, { 50, 230 } },
                                         PlacementCase { 4, { 100, 230 } }, PlacementCase { 5, { 150, 230 } },
                                         PlacementCase { 6, { 150, 290 } }, PlacementCase { 7, { 100, 290 } },
                                         PlacementCase { 8, { 50, 290 } }, PlacementCase { 9, { 100, 260 } },
                                         PlacementCase { -1, { 100, 260 } }));

TEST(CustomDialogPlacementRounding, OddSizesTruncateTowardZero)
{
    // (5 - 8) / 2 truncates to -1, 8 / 2 is 4.
    EXPECT_EQ(qsl::CustomDialogWindow::placementPosition({ 0, 0, 5, 5 }, 8, 8, 0), juce::Point<int>(-15, -1));
}

/** Content that tells the test when the dialog deleted it. */
class Content : public juce::Component
{
public:
    // The fixed 300 by 100 size matches the content used in the placement table, so a dialog at
    // placement 7 is expected at (100, 290).
    explicit Content(bool& deletedFlag) : deleted(deletedFlag) { setSize(300, 100); }
    // Tests pump messages until this flag is set, which shows the dialog's deletion reached its
    // content.
    ~Content() override { deleted = true; }

private:
    bool& deleted;
};

/** A parent window on the desktop with an anchor inside it. The window keeps clear of the
    top-left corner, where tests that click with the real pointer put theirs (tests run in
    parallel on one display). */
class DialogFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // Tests that need the pointer helper are skipped, with its reason, when it cannot be used.
        if (pointer.unavailableReason().isNotEmpty())
            GTEST_SKIP() << pointer.unavailableReason();
        parent = std::make_unique<juce::Component>("parent");
        parent->setBounds(820, 0, 450, 450);
        parent->addToDesktop(0);
        parent->setVisible(true);
        // SetUp waits until the helper reports the parent as viewable; the assertion ends SetUp if
        // it never becomes so.
        ASSERT_TRUE(pumpUntil([this] { return pointer.isViewable(*parent); }));
        anchor = std::make_unique<juce::Component>("anchor");
        anchor->setBounds(200, 300, 100, 20);
        // The anchor has the same rectangle as in the placement table, so bounds inside the parent
        // can be compared with those values.
        parent->addAndMakeVisible(*anchor);
    }

    void TearDown() override
    {
        // The anchor goes before the parent, and posted messages are run, so work queued while the
        // windows are deleted is handled before the fixture and its pointer are destroyed.
        anchor.reset();
        parent.reset();
        runPostedMessages();
    }

    qsl::CustomDialogWindow* launch(qsl::CustomDialogWindow::Options options)
    {
        // These three fields overwrite whatever the caller set, so callers only choose the closing
        // options.
        options.anchor = anchor.get();
        options.parent = parent.get();
        options.placement = 7;
        qsl::CustomDialogWindow::launchAsync(options, std::make_unique<Content>(contentDeleted));
        // The dialog is found as the current modal component; dynamic_cast gives null when there
        // is none or it is another type.
        return dynamic_cast<qsl::CustomDialogWindow*>(juce::Component::getCurrentlyModalComponent());
    }

    // Declared first: X errors are ignored until the windows are gone (without a window
    // manager, putting a window on the desktop asks for properties that do not exist).
    tandrel::test::XTestPointer pointer;
    std::unique_ptr<juce::Component> parent;
    std::unique_ptr<juce::Component> anchor;
    bool contentDeleted = false;
};

TEST_F(DialogFixture, OpensModalInsideTheParentAtItsPlacement)
{
    auto* dialog = launch({});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getParentComponent(), parent.get());
    EXPECT_FALSE(dialog->isOnDesktop());
    EXPECT_TRUE(dialog->isVisible());
    // The bounds are relative to the parent, since the dialog is its child, and equal the
    // placement 7 row of the table.
    EXPECT_EQ(dialog->getBounds(), juce::Rectangle<int>(100, 290, 300, 100));
    EXPECT_EQ(dialog->getTitleBarHeight(), 0);
}

TEST_F(DialogFixture, NullContentOpensNothing)
{
    qsl::CustomDialogWindow::Options options;
    options.parent = parent.get();
    qsl::CustomDialogWindow::launchAsync(options, nullptr);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
    // The anchor remains the parent's only child, so no dialog was added.
    EXPECT_EQ(parent->getNumChildComponents(), 1);
}

TEST_F(DialogFixture, DeletingTheAnchorClosesAndDeletesTheDialog)
{
    ASSERT_NE(launch({}), nullptr);
    anchor.reset();
    EXPECT_TRUE(pumpUntil([&] { return contentDeleted; }));
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
    // Zero children: the anchor is gone and the dialog has been removed from the parent.
    EXPECT_EQ(parent->getNumChildComponents(), 0);
}

TEST_F(DialogFixture, DeletingTheParentClosesAndDeletesTheDialog)
{
    ASSERT_NE(launch({}), nullptr);
    parent.reset();
    EXPECT_TRUE(pumpUntil([&] { return contentDeleted; }));
}

TEST_F(DialogFixture, CloseButtonClosesAndDeletesTheDialog)
{
    // The result of launch is used without a null check here.
    launch({})->closeButtonPressed();
    EXPECT_TRUE(pumpUntil([&] { return contentDeleted; }));
}

struct KeyAndClickCase
{
    const char* name;
    bool escapeKeyCloses;
    bool closeOnOutsideClick;
    bool pressEscape; // otherwise: input elsewhere while the dialog is modal
    bool closes;

    friend void PrintTo(const KeyAndClickCase& c, std::ostream* os) { *os << c.name; }
};

class DialogClosing : public DialogFixture, public testing::WithParamInterface<KeyAndClickCase>
{
};

TEST_P(DialogClosing, EscapeAndOutsideClickCloseOnlyWhenAsked)
{
    const auto& c = GetParam();
    qsl::CustomDialogWindow::Options options;
    options.escapeKeyCloses = c.escapeKeyCloses;
    options.closeOnOutsideClick = c.closeOnOutsideClick;
    auto* dialog = launch(options);
    ASSERT_NE(dialog, nullptr);

    if (c.pressEscape)
        static_cast<juce::Component*>(dialog)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    else
        dialog->inputAttemptWhenModal(); // what the framework calls for a click outside

    if (c.closes)
    {
        EXPECT_TRUE(pumpUntil([&] { return contentDeleted; }));
    }
    else
    {
        // Posted messages are run first so that a close queued by the input would have had the
        // chance to happen before the checks.
        runPostedMessages();
        EXPECT_FALSE(contentDeleted);
        EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), dialog);
    }
}

// Each case turns on the option not being exercised, e.g. escapeIgnored allows outside clicks, yet
// pressing Escape alone must not close the dialog.
INSTANTIATE_TEST_SUITE_P(Options, DialogClosing,
                         testing::Values(KeyAndClickCase { "escapeWhenAsked", true, false, true, true },
                                         KeyAndClickCase { "escapeIgnored", false, true, true, false },
                                         KeyAndClickCase { "outsideClickWhenAsked", false, true, false, true },
                                         KeyAndClickCase { "outsideClickIgnored", true, false, false, false }),
                         [](const testing::TestParamInfo<KeyAndClickCase>& info) { return std::string(info.param.name); });
} // namespace

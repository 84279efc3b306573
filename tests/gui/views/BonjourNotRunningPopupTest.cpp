// test-labels: gui asan
#include "gui/components/Palette.h"
#include "gui/components/PopupViewContainer.h"
#include "gui/views/BonjourNotRunningPopup.h"
#include "support/ComponentLookup.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/RecordingUrlOpener.h"
#include "support/Rendering.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Mode = PopupViewContainer::ShowMode;
using tandrel::test::findChildNamed;
using tandrel::test::LogCapture;
using tandrel::test::pumpFor;
using tandrel::test::runPostedMessages;
using RecordingOpener = tandrel::test::RecordingUrlOpener;

/** As the main content view does: the container listens to itself and every nested child. */
class ListeningContainer : public PopupViewContainer
{
public:
    // Listening to nested children as well means a click on any child also reaches this
    // container's `mouseDown`.
    ListeningContainer()
    {
        setBounds(0, 0, 960, 594);
        addMouseListener(this, true);
    }
    // The listener registered on itself is removed before the container is destroyed.
    ~ListeningContainer() override { removeMouseListener(this); }

    // Joins the names of the queued popups in queue order, with the shown one first. For example,
    // "other,bonjour" means "other" is shown and "bonjour" waits; an empty queue gives an empty
    // string.
    juce::String queue() const
    {
        juce::StringArray names;
        for (int i = 0; i < getNumQueuedPopupViews(); ++i)
            names.add(getQueuedPopupView(i)->getName());
        return names.joinIntoString(",");
    }
};

// The name "bonjour" is what `queue()` reports for this popup. The result is returned as a
// `PopupView` pointer to match `showPopupView`.
std::unique_ptr<PopupView> makeBonjourPopup(RecordingOpener& opener)
{
    auto popup = std::make_unique<BonjourNotRunningPopup>(opener.opener());
    popup->setName("bonjour");
    return popup;
}

class BonjourPopupShown : public testing::Test
{
protected:
    BonjourPopupShown()
    {
        auto popup = makeBonjourPopup(opener);
        container.showPopupView(popup, Mode::enqueue);
        pumpFor(std::chrono::milliseconds(10)); // the overlay is added from a posted call
    }

    // Members are destroyed in reverse order, so the container and the popup it holds go before
    // the opener they use.
    RecordingOpener opener;
    ListeningContainer container;
};

TEST_F(BonjourPopupShown, OutsideClickLeavesItOpenEscapeClosesIt)
{
    auto* popup = container.getShownPopupView();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->getTitleText(), "BONJOUR SERVICE NOT RUNNING");
    EXPECT_EQ(popup->getWidth(), BonjourNotRunningPopup::width);
    EXPECT_EQ(popup->getHeight(), BonjourNotRunningPopup::height);

    const juce::Point<float> outside { 10.0f, 10.0f };
    // The mouse event is built by hand, with the container as both source and original component,
    // and passed straight to `mouseDown`, so no real mouse input is needed.
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), outside, {}, 0.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &container, &container, juce::Time(1000), outside, juce::Time(1000), 1,
                                 false);
    container.mouseDown(click);
    runPostedMessages();
    // After the outside click the popup is still queued, so such a click does not close this
    // popup.
    EXPECT_EQ(container.queue(), "bonjour");

    // Escape is handled by the popup itself, and afterwards the queue is empty and the overlay has
    // gone.
    EXPECT_TRUE(popup->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    runPostedMessages();
    EXPECT_EQ(container.queue(), "");
    EXPECT_FALSE(container.isOverlayShown());
}

TEST_F(BonjourPopupShown, ButtonOpensTheDownloadPageAndLeavesThePopupOpen)
{
    auto* button = findChildNamed<juce::Button>(*container.getShownPopupView(), "btnDownloadPage");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getButtonText(), "Go to download page");

    LogCapture log;
    button->triggerClick();
    runPostedMessages();
    opener.succeeds = false; // no browser: nothing to tell, the popup stays
    button->triggerClick();
    runPostedMessages();

    // Both clicks reach the opener with the same address, including the one made while the opener
    // reports failure.
    EXPECT_EQ(opener.opened,
              std::vector<juce::String>(2, BonjourNotRunningPopup::getDownloadPageAddress()));
    EXPECT_TRUE(BonjourNotRunningPopup::getDownloadPageAddress().startsWith("https://"));
    EXPECT_EQ(container.queue(), "bonjour");
    // A failed open writes nothing to the log.
    EXPECT_TRUE(log.lines().empty());
}

// ---------------------------------------------------------------------------------------
enum class Before
{
    // Nothing is shown before the Bonjour popup is enqueued.
    idle,
    closableShown,
    nonClosableShown
};

// `expectedQueue` is compared with `queue()`, so "other,bonjour" means the earlier popup stays
// shown and Bonjour waits behind it.
struct EnqueueCase
{
    const char* name;
    Before before;
    const char* expectedQueue; // the shown popup first
};

void PrintTo(const EnqueueCase& c, std::ostream* os)
{
    *os << c.name;
}

class BonjourPopupEnqueued : public testing::TestWithParam<EnqueueCase>
{
};

TEST_P(BonjourPopupEnqueued, ShowsAtOnceReplacesAClosablePopupOrWaits)
{
    const auto& c = GetParam();
    ListeningContainer container;
    if (c.before != Before::idle)
    {
        auto other = std::make_unique<PopupView>();
        other->setName("other");
        other->setSize(300, 200);
        // The closable flag alone decides whether the earlier popup is replaced or stays in front.
        other->setClosable(c.before == Before::closableShown);
        container.showPopupView(other, Mode::enqueue);
    }

    RecordingOpener opener;
    auto popup = makeBonjourPopup(opener);
    container.showPopupView(popup, Mode::enqueue);
    pumpFor(std::chrono::milliseconds(10));

    // `showPopupView` has taken ownership, leaving the local pointer empty.
    EXPECT_EQ(popup, nullptr);
    EXPECT_EQ(container.queue(), juce::String(c.expectedQueue));
    // The overlay is shown in every case, whether the Bonjour popup is in front or waiting.
    EXPECT_TRUE(container.isOverlayShown());
}

INSTANTIATE_TEST_SUITE_P(Table, BonjourPopupEnqueued,
                         testing::Values(EnqueueCase { "idle", Before::idle, "bonjour" },
                                         EnqueueCase { "closableShown", Before::closableShown, "bonjour" },
                                         EnqueueCase { "nonClosableShown", Before::nonClosableShown, "other,bonjour" }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
/** Text pixels: white, or at least half covered by white; the accent title, the panel and
    its bands are all darker in some channel. */
bool isTextPixel(juce::Colour c)
{
    // A pixel counts only when its smallest channel is above 0x90, so any colour dark in even one
    // channel is excluded. Pure white passes, and a saturated accent colour fails on its low
    // channels.
    return juce::jmin(c.getRed(), c.getGreen(), c.getBlue()) > 0x90;
}

TEST(BonjourNotRunningPopup, TextFitsBetweenTheTitleAndButtonBands)
{
    RecordingOpener opener;
    BonjourNotRunningPopup popup(opener.opener());
    const auto image = tandrel::test::renderComponent(popup);

    const auto textArea = popup.getTextArea();
    // Inside the panel: below the title band (its line at y 84.5), above the button band.
    const auto titleBandBottom = 99;
    // The button band is measured up from the bottom edge, so it follows the popup's height.
    const auto buttonBandTop = popup.getHeight() - 114;
    ASSERT_GE(textArea.getY(), titleBandBottom);
    ASSERT_LE(textArea.getBottom(), buttonBandTop);

    int inside = 0;
    int outside = 0;
    juce::Rectangle<int> drawn;
    // Everything above the button row, whose button text is white too.
    for (int y = 0; y < buttonBandTop + 29; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isTextPixel(image.getPixelAt(x, y)))
            {
                if (textArea.contains(x, y))
                {
                    ++inside;
                    // The bounding box of text pixels found inside the area starts from the first
                    // such pixel's 1 by 1 rectangle and grows by union.
                    drawn = drawn.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : drawn.getUnion({ x, y, 1, 1 });
                }
                else
                    ++outside;
            }

    EXPECT_EQ(outside, 0) << "text drawn outside " << textArea.toString() << ", drawn " << drawn.toString();
    // Requiring more than 1000 text pixels inside stops an empty render from passing the `outside`
    // check.
    EXPECT_GT(inside, 1000);
    // Vertically centred: about as much room above the text as below it.
    EXPECT_NEAR(drawn.getY() - textArea.getY(), textArea.getBottom() - drawn.getBottom(), 6)
        << drawn.toString() << " in " << textArea.toString();
}
} // namespace

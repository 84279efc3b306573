// test-labels: gui
#include "observer/SubscriberList.h"
#include "audio/IMeterSource.h"
#include "gui/components/LedMeter.h"
#include "gui/views/MeterView.h"
#include "support/ComponentLookup.h"
#include "support/Rendering.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using tandrel::test::countPixelsNear;
using tandrel::test::findChildOfType;
using tandrel::test::renderComponent;

/** A meter source whose levels the test publishes, as a real one does at its tick. */
class FakeMeterSource : public IMeterSource
{
public:
    // A null or already subscribed subscriber gets an empty subscription, so a view can never be
    // notified twice for one publish.
    ScopedSubscription subscribe(IMeterSourceSubscriber* subscriber) override
    {
        if (subscriber == nullptr || subscribers.contains(subscriber))
            return {};
        return subscribers.add(subscriber);
    }

    // Returns the levels of the last publish, or an empty array before any.
    const juce::Array<MeterLevel>& getLevels() override { return levels; }

    void publish(float left, float right)
    {
        // Only the first value of each channel's level is set, and the second is always 0.
        // Subscribers are notified synchronously, before publish returns.
        levels = { MeterLevel { left, 0.0f }, MeterLevel { right, 0.0f } };
        subscribers.call([this](IMeterSourceSubscriber& s) { s.onLevelsChanged(levels); });
    }

private:
    juce::Array<MeterLevel> levels;
    SubscriberList<IMeterSourceSubscriber> subscribers;
};

// Colour counted in the rendered image; a channel showing signal has pixels near it in its half of
// the meter, and a dark one has none.
const juce::Colour bottomSegment { 75, 226, 20 };

/** Pixels of the bottom segment's colour in the left and right half of the meter. */
std::pair<int, int> litBottomPixels(MeterView& view)
{
    // Returning -1 for both makes every count check fail instead of dereferencing a missing meter.
    auto* meter = findChildOfType<LedMeter>(view);
    if (meter == nullptr)
        return { -1, -1 };
    const auto image = renderComponent(view);
    const auto area = meter->getBounds();
    // Integer halving splits the 13-pixel meter into a left part 6 wide and a right part 7 wide.
    return { countPixelsNear(image, area.withWidth(area.getWidth() / 2), bottomSegment),
             countPixelsNear(image, area.withTrimmedLeft(area.getWidth() / 2), bottomSegment) };
}

class MeterViewTest : public ::testing::Test
{
protected:
    // 141 is the height of the row that the meter fills.
    MeterViewTest() { view.setSize(40, 141); }

    FakeMeterSource source;
    MeterView view;
};

TEST_F(MeterViewTest, ShowsEachChannelOfTheSubscribedSource)
{
    view.subscription = source.subscribe(&view);
    ASSERT_FALSE(view.subscription.isEmpty());

    // Full level on the left lights only the left half. At the next publish, half level on the
    // right still reaches the bottom segment while the left goes dark.
    source.publish(1.0f, 0.0f);
    const auto [left, right] = litBottomPixels(view);
    EXPECT_GT(left, 0);
    EXPECT_EQ(right, 0);

    source.publish(0.0f, 0.5f);
    const auto [leftAfter, rightAfter] = litBottomPixels(view);
    EXPECT_EQ(leftAfter, 0);
    EXPECT_GT(rightAfter, 0);
}

TEST_F(MeterViewTest, AnUnsubscribedViewStaysDark)
{
    // Without a subscription the view is never told of the levels, so nothing is lit.
    source.publish(1.0f, 1.0f);
    EXPECT_EQ(litBottomPixels(view), std::make_pair(0, 0));
}

// ---------------------------------------------------------------------------------------
struct WidthCase
{
    int width;
    int meterX;
};

void PrintTo(const WidthCase& c, std::ostream* os)
{
    *os << "width " << c.width;
}

class MeterViewWidths : public ::testing::TestWithParam<WidthCase>
{
};

TEST_P(MeterViewWidths, CentreAThirteenPixelMeterAtFullHeight)
{
    MeterView view;
    view.setSize(GetParam().width, 141);

    auto* meter = findChildOfType<LedMeter>(view);
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(meter->isVisible());
    // The meter's x is (width - 13) / 2 rounded down: 40 gives 13, 41 gives 14, 100 gives 43, and
    // 13 gives 0.
    EXPECT_EQ(meter->getBounds(), juce::Rectangle<int>(GetParam().meterX, 0, 13, 141));
}

INSTANTIATE_TEST_SUITE_P(Widths, MeterViewWidths,
                         ::testing::Values(WidthCase { 13, 0 }, WidthCase { 40, 13 }, WidthCase { 41, 14 },
                                           WidthCase { 100, 43 }),
                         [](const auto& info) { return ("W" + juce::String(info.param.width)).toStdString(); });
} // namespace

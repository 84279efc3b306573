// test-labels: unit asan

#include "airplay/Throttle.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace
{
/** A throttle whose ticks the test gives itself: its own timer is an hour away. */
class ThrottleTest : public testing::Test
{
protected:
    std::vector<double> delivered;
    // The period is 3,600,000 ms, so the timer never fires while a test runs and each test decides
    // when a tick happens by calling timerCallback itself.
    Throttle<double> throttle { 3'600'000, [this](const double& v) { delivered.push_back(v); } };
};

// Each set overwrites the pending value, so the first tick delivers only 5.0; the second finds
// nothing new and delivers nothing instead of repeating 5.0.
TEST_F(ThrottleTest, ValuesBetweenTwoTicksDeliverOnlyTheLastAndAnIdleTickNothing)
{
    for (const double v : { 1.0, 2.0, 3.0, 4.0, 5.0 })
        throttle.set(v);

    throttle.timerCallback();
    throttle.timerCallback();

    EXPECT_EQ(delivered, std::vector<double> { 5.0 });
}

// Delivery depends on a value having been set since the last tick, not on it differing from the
// value delivered before.
TEST_F(ThrottleTest, TheSameValueHandedInAgainIsDeliveredAgain)
{
    throttle.set(-6.0);
    throttle.timerCallback();
    throttle.set(-6.0);
    throttle.timerCallback();

    EXPECT_EQ(delivered, (std::vector<double> { -6.0, -6.0 }));
}

TEST(ThrottleTimer, DeliversOnTheMessageLoopAndDropsWhatIsPendingWhenDestroyed)
{
    auto delivered = std::make_shared<std::vector<double>>();
    {
        // The callback holds the vector through a shared_ptr, so the vector is still owned when it
        // is read after the throttle is gone.
        Throttle<double> throttle(10, [delivered](const double& v) { delivered->push_back(v); });
        throttle.set(1.0);
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return !delivered->empty(); }, 5s));

        // 2.0 is still pending when the throttle is destroyed; pumping for five periods afterwards
        // shows it is dropped, not delivered late.
        throttle.set(2.0);
    }

    tandrel::test::pumpFor(50ms);
    EXPECT_EQ(*delivered, std::vector<double> { 1.0 });
}

TEST(ThrottleTimer, AValueHandedInByTheCallbackWaitsForTheNextTick)
{
    std::vector<double> delivered;
    // Lets the callback reach the throttle it is built into; it is set before any value is handed
    // in, so the callback never sees it null.
    Throttle<double>* self = nullptr;
    Throttle<double> throttle(3'600'000, [&](const double& v) {
        delivered.push_back(v);
        if (v == 1.0)
            self->set(2.0);
    });
    self = &throttle;

    throttle.set(1.0);
    // This tick delivers 1.0, and the callback sets 2.0 during it; 2.0 stays pending for the next
    // tick, which delivers it.
    throttle.timerCallback();
    throttle.timerCallback();

    EXPECT_EQ(delivered, (std::vector<double> { 1.0, 2.0 }));
}

TEST(ThrottleTimer, RunsOnlyWhileValuesCome)
{
    std::vector<double> delivered;
    Throttle<double> throttle(3'600'000, [&](const double& v) { delivered.push_back(v); });
    EXPECT_FALSE(throttle.isTimerRunning()) << "an idle throttle has no timer";

    throttle.set(1.0);
    EXPECT_TRUE(throttle.isTimerRunning());
    throttle.timerCallback();
    EXPECT_TRUE(throttle.isTimerRunning()) << "a delivering tick keeps the period for the next value";
    throttle.timerCallback();
    EXPECT_FALSE(throttle.isTimerRunning()) << "a tick with nothing new stops it";

    throttle.set(2.0);
    EXPECT_TRUE(throttle.isTimerRunning());
    throttle.timerCallback();
    EXPECT_EQ(delivered, (std::vector<double> { 1.0, 2.0 }));
}
} // namespace

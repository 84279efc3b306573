// test-labels: unit asan tsan
#include "discovery/avahi/AvahiEventLoop.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using dnssd::AvahiEventLoop;
using dnssd::WaitResult;

// The failure mode is a full wait, so the time-out is long enough to tell the two apart
// on any machine; a passing run returns at once.
constexpr std::chrono::milliseconds longWait { 10000 };

TEST(AvahiEventLoop, WakeUpBeforeTheWaitEndsThatWait)
{
    AvahiEventLoop loop;
    ASSERT_TRUE(loop.isValid());

    loop.wakeUp();
    EXPECT_EQ(loop.wait(longWait), WaitResult::ready);
    loop.dispatch();
}
} // namespace

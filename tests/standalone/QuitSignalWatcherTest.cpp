// test-labels: unit asan
#include "standalone/QuitSignalWatcher.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>

namespace
{
using namespace std::chrono_literals;

// One signal under test: the name labels the test case and the number goes to sigaction and raise.
struct SignalCase
{
    const char* name;
    int signalNumber;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuitSignalWatcherTest : public ::testing::TestWithParam<SignalCase>
{
};

/** Stands in for the handler that was there before the watcher. */
volatile std::sig_atomic_t previousHandlerCalls = 0;
// Has C linkage so sigaction can install it; it only increments a sig_atomic_t counter that the
// test reads after each raise.
extern "C" void countingHandler(int)
{
    previousHandlerCalls = previousHandlerCalls + 1;
}

TEST_P(QuitSignalWatcherTest, ASignalBecomesOneCallOnTheMessageThreadAndTheOldHandlerComesBack)
{
    const auto signalNumber = GetParam().signalNumber;
    // Reset for each case, so the SIGINT run's count does not carry into the SIGTERM run.
    previousHandlerCalls = 0;
    struct sigaction counting {};
    counting.sa_handler = countingHandler;
    sigemptyset(&counting.sa_mask);
    struct sigaction original {};
    // Installs the counter before the watcher exists and keeps the handler it replaces, which is
    // restored at the end.
    ASSERT_EQ(sigaction(signalNumber, &counting, &original), 0);

    {
        int calls = 0;
        bool onMessageThread = false;
        QuitSignalWatcher watcher([&] {
            ++calls;
            onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        });
        ASSERT_TRUE(watcher.isWatching());

        ASSERT_EQ(std::raise(signalNumber), 0);
        EXPECT_EQ(calls, 0) << "the handler itself runs nothing";
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return calls > 0; }, 5s));
        EXPECT_TRUE(onMessageThread);
        // While the watcher is active, the counting handler that was installed before it is not
        // called.
        EXPECT_EQ(previousHandlerCalls, 0);

        // Two signals before the message thread looks: one quit request is enough.
        ASSERT_EQ(std::raise(signalNumber), 0);
        ASSERT_EQ(std::raise(signalNumber), 0);
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return calls > 1; }, 5s));
        // Runs whatever is still queued, so a second posted call would show up here as three
        // calls.
        tandrel::test::runPostedMessages();
        EXPECT_EQ(calls, 2);
    }

    // With the watcher destroyed, the counting handler is back and sees exactly this one signal.
    ASSERT_EQ(std::raise(signalNumber), 0);
    EXPECT_EQ(previousHandlerCalls, 1);
    sigaction(signalNumber, &original, nullptr);
}

INSTANTIATE_TEST_SUITE_P(QuitSignals, QuitSignalWatcherTest,
                         ::testing::Values(SignalCase { "SIGINT", SIGINT }, SignalCase { "SIGTERM", SIGTERM }),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace

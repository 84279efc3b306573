#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tandrel::test
{
/** Prints the stack of every thread of the test process (through gdb) when one test has
    run for longer than a limit, once per test. ctest kills a test at its time-out without
    a word about where it stood; with this, a hang seen once on a build machine can be
    read off its log. The limit comes from TANDREL_TEST_STACKS_AFTER_SECONDS (default 90,
    below the 120 s ctest allows a single test; 0 turns it off). */
class HangReporter : public ::testing::EmptyTestEventListener
{
public:
    explicit HangReporter(std::chrono::seconds limit);
    ~HangReporter() override;

    /** The limit the environment asks for. */
    static std::chrono::seconds limitFromEnvironment();

    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    /** Shared with the watching thread, which is detached: a process forked by a test
        (a death test) has no such thread, and one that exits there must not wait for it. */
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool running = false;
        bool stopping = false;
        std::chrono::steady_clock::time_point started;
    };

    static void watch(const std::shared_ptr<State>& state, std::chrono::seconds limit);
    static void printStacks();

    const std::shared_ptr<State> state = std::make_shared<State>();
};
} // namespace tandrel::test

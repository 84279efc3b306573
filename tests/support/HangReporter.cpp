/*
 * A googletest listener whose constructor starts a detached watcher thread. OnTestStart and
 * OnTestEnd record, under one mutex, whether a test is running and when it began, and wake the
 * watcher through the condition variable. The watcher waits until the running test's deadline. If
 * that same test is still running then, it prints every thread's stack by forking gdb against this
 * process. It then waits for that test to end before watching again. The destructor only sets
 * stopping and wakes the thread.
 */
#include "support/HangReporter.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace tandrel::test
{
HangReporter::HangReporter(std::chrono::seconds limit)
{
    // The lambda holds its own copy of the shared State, so the detached thread can outlive the
    // reporter.
    std::thread([state = state, limit] { watch(state, limit); }).detach();
}

HangReporter::~HangReporter()
{
    {
        const std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->changed.notify_all();
}

std::chrono::seconds HangReporter::limitFromEnvironment()
{
    const auto* text = std::getenv("TANDREL_TEST_STACKS_AFTER_SECONDS");
    // Unset or empty gives 90 s. Text that is not wholly a positive number, such as "abc", "-5" or
    // "10s", gives 0.
    if (text == nullptr || *text == 0)
        return std::chrono::seconds(90);
    char* end = nullptr;
    const auto seconds = std::strtol(text, &end, 10);
    return std::chrono::seconds(*end == 0 && seconds > 0 ? seconds : 0);
}

void HangReporter::OnTestStart(const ::testing::TestInfo&)
{
    {
        const std::lock_guard lock(state->mutex);
        state->running = true;
        state->started = std::chrono::steady_clock::now();
    }
    state->changed.notify_all();
}

void HangReporter::OnTestEnd(const ::testing::TestInfo&)
{
    {
        const std::lock_guard lock(state->mutex);
        state->running = false;
    }
    state->changed.notify_all();
}

void HangReporter::watch(const std::shared_ptr<State>& state, std::chrono::seconds limit)
{
    std::unique_lock lock(state->mutex);
    while (!state->stopping)
    {
        if (!state->running)
        {
            state->changed.wait(lock);
            continue;
        }
        const auto thisTest = state->started;
        // True when the wait should end without printing: stopping, the test ended, or another
        // test started with a different start time.
        const auto over = [&] { return state->stopping || !state->running || state->started != thisTest; };
        // At the deadline wait_until returns over's value, so true means the test finished or
        // changed in time.
        if (state->changed.wait_until(lock, thisTest + limit, over))
            continue;

        // The lock is released during the slow gdb run, so OnTestEnd and the destructor are not
        // blocked meanwhile.
        lock.unlock();
        std::fprintf(stderr, "\nThe test has run for %lld s; the stacks of its threads:\n",
                     static_cast<long long>(limit.count()));
        printStacks();
        lock.lock();
        // Waits for this test to end before watching again, so one hang prints its stacks once.
        state->changed.wait(lock, over); // once per test
    }
}

void HangReporter::printStacks()
{
    const auto pid = std::to_string(::getpid());
    // Flushed before fork so the child does not write the parent's buffered text a second time.
    std::fflush(stderr);
    // A child may attach to its parent only where the parent allows it (Yama).
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const auto child = ::fork();
    if (child == 0)
    {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        ::execlp("gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt", nullptr);
        // Reached only when exec fails; _exit leaves the child without running the parent's exit
        // handlers.
        std::fprintf(stderr, "(gdb is not installed: no stacks)\n");
        ::_exit(127);
    }
    // The parent waits for gdb to finish; a failed fork prints nothing.
    if (child > 0)
    {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    std::fflush(stderr);
}
} // namespace tandrel::test

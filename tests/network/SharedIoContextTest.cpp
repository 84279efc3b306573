// test-labels: unit asan tsan

#include "network/SharedIoContext.h"

#include "support/NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

using namespace std::chrono_literals;

namespace
{
// Reads the calling thread's name. The zeroed 16-byte buffer fits a Linux thread name with its
// terminator, so the result is terminated even if the call fails.
std::string currentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

/** Posts one job per worker, each holding its worker until all of them run at once, and
    returns the names of the threads they ran on (empty when they never all ran). */
std::set<std::string> namesOfAllWorkersAtOnce()
{
    // The locals below are shared by reference with every posted job, so this function returns
    // only after each job has counted itself in `left`.
    const auto workers = SharedIoContext::workerCount();
    std::mutex mutex;
    std::condition_variable allArrived;
    std::set<std::string> names;
    unsigned int arrived = 0;
    unsigned int left = 0;

    // A job keeps its worker busy while it waits. So `workers` jobs can all be running together
    // only on that many distinct threads, and then `names` holds one name per worker.
    for (unsigned int i = 0; i < workers; ++i)
        asio::post(getSharedIoContext().ioContext, [&] {
            std::unique_lock lock(mutex);
            names.insert(currentThreadName());
            ++arrived;
            allArrived.notify_all();
            // wait_for releases the mutex while it waits, so the other jobs can arrive. The 5 s
            // bound ends the wait when fewer workers run than are counted.
            allArrived.wait_for(lock, 5s, [&] { return arrived == workers; });
            ++left;
            allArrived.notify_all();
        });

    std::unique_lock lock(mutex);
    // 10 s is twice the bound each job waits, so every job has had time to count itself in `left`.
    allArrived.wait_for(lock, 10s, [&] { return left == workers; });
    // With 4 workers, 4 distinct names count only if all 4 jobs arrived; otherwise the empty set
    // fails the comparison with expectedNames().
    return arrived == workers ? names : std::set<std::string> {};
}

std::set<std::string> expectedNames()
{
    std::set<std::string> names;
    // The workers are expected to be named "ASIO Thread 0" up to "ASIO Thread n-1", each within
    // the 16-byte limit.
    for (unsigned int i = 0; i < SharedIoContext::workerCount(); ++i)
        names.insert("ASIO Thread " + std::to_string(i));
    return names;
}

TEST(SharedIoContext, RunsAtLeastTwoNamedWorkersInParallel)
{
    tandrel::test::NetworkLog log;
    const auto callerName = currentThreadName();

    EXPECT_GE(SharedIoContext::workerCount(), 2u);
    EXPECT_EQ(namesOfAllWorkersAtOnce(), expectedNames());
    // Each call returns the same context, not a new one.
    EXPECT_EQ(&getSharedIoContext(), &getSharedIoContext());
    // Reaching the shared context must not rename the calling thread.
    EXPECT_EQ(currentThreadName(), callerName);
}

TEST(SharedIoContext, AThrowingHandlerDoesNotEndItsWorker)
{
    tandrel::test::NetworkLog log;
    // One throwing job per worker, so every worker has to survive a throw before all of them can
    // run the jobs below at once.
    for (unsigned int i = 0; i < SharedIoContext::workerCount(); ++i)
        asio::post(getSharedIoContext().ioContext, [] { throw std::runtime_error("handler broke"); });

    EXPECT_EQ(namesOfAllWorkersAtOnce(), expectedNames());
    EXPECT_EQ(log.count("handler broke"), SharedIoContext::workerCount());
}
} // namespace

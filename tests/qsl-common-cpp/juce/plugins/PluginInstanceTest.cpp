// test-labels: unit asan tsan

#include "qsl-common-cpp/juce/plugins/PluginInstance.h"
#include "support/LogCapture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using tandrel::test::LogCapture;

// The two prefixes must match the start of the logged lines; numbersAfter parses the integer that
// follows each.
constexpr const char* addedPrefix = "Added plugin instance (now ";
constexpr const char* removedPrefix = "Removed plugin instance (";

/** The numbers of the lines that start with the prefix, in the order they were logged. */
std::vector<int> numbersAfter(const LogCapture& log, const std::string& prefix)
{
    std::vector<int> numbers;
    for (const auto& line : log.lines())
        if (line.message.rfind(prefix, 0) == 0)
            numbers.push_back(std::stoi(line.message.substr(prefix.size())));
    return numbers;
}

std::vector<std::string> messages(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        out.push_back(line.message);
    return out;
}

/** The count is process-wide and other tests of the process may have left it anywhere:
    registering once shows where it stands. Leaves it as it was. */
int currentCount()
{
    LogCapture log;
    qsl::registerPluginInstance();
    qsl::unregisterPluginInstance();
    // The removal line reports the count after unregistering, which is the count before the call;
    // at(0) throws if no such line was logged.
    return numbersAfter(log, removedPrefix).at(0);
}

class WrapperTypeScope
{
public:
    // The global wrapper type is replaced for the scope's lifetime and restored in the destructor,
    // so later tests see the previous value.
    explicit WrapperTypeScope(juce::AudioProcessor::WrapperType type)
        : previous(juce::PluginHostType::jucePlugInClientCurrentWrapperType)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    }
    ~WrapperTypeScope() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous; }

private:
    juce::AudioProcessor::WrapperType previous;
};

std::string hostPath()
{
    return juce::File::getSpecialLocation(juce::File::hostApplicationPath).getFullPathName().toStdString();
}

struct EnvironmentCase
{
    const char* name;
    juce::AudioProcessor::WrapperType wrapperType;
    // A function, so the host path and host description are looked up while the test runs.
    std::string (*expected)();

    friend void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }
};

class PluginInstanceEnvironment : public testing::TestWithParam<EnvironmentCase>
{
};

TEST_P(PluginInstanceEnvironment, RegistrationLogsTheTotalThenTheEnvironment)
{
    const int before = currentCount();
    WrapperTypeScope wrapper(GetParam().wrapperType);

    // The capture starts after currentCount, so the expected list holds only this register and
    // unregister pair.
    LogCapture log;
    qsl::registerPluginInstance();
    qsl::unregisterPluginInstance();

    // Registration logs the new total first, then the environment line; unregistering logs the
    // count left.
    const std::vector<std::string> expected {
        "Added plugin instance (now " + std::to_string(before + 1) + " total)",
        GetParam().expected(),
        "Removed plugin instance (" + std::to_string(before) + " left)",
    };
    EXPECT_EQ(messages(log), expected);
    for (const auto& line : log.lines())
        EXPECT_EQ(line.level, spdlog::level::info) << line.message;
}

INSTANTIATE_TEST_SUITE_P(
    WrapperTypes, PluginInstanceEnvironment,
    testing::Values(
        EnvironmentCase { "ownStandaloneApplication", juce::AudioProcessor::wrapperType_Undefined,
                          [] { return std::string("Running as standalone"); } },
        EnvironmentCase { "frameworkStandaloneHost", juce::AudioProcessor::wrapperType_Standalone,
                          [] { return "Running inside standalone JUCE plugin host (" + hostPath() + ")"; } },
        EnvironmentCase { "vst3", juce::AudioProcessor::wrapperType_VST3,
                          []
                          {
                              return "Running as VST3 inside host \"" +
                                     std::string(juce::PluginHostType().getHostDescription()) + "\" (" + hostPath() + ")";
                          } },
        EnvironmentCase { "lv2", juce::AudioProcessor::wrapperType_LV2,
                          []
                          {
                              return "Running as LV2 inside host \"" +
                                     std::string(juce::PluginHostType().getHostDescription()) + "\" (" + hostPath() + ")";
                          } }),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return std::string(info.param.name); });

TEST(PluginInstanceCount, TwoInstancesCountUpThenDown)
{
    const int before = currentCount();

    LogCapture log;
    qsl::registerPluginInstance();
    qsl::registerPluginInstance();
    qsl::unregisterPluginInstance();
    qsl::unregisterPluginInstance();

    // With before = 3 the additions log 4 and 5 and the removals log 4 and then 3.
    EXPECT_EQ(numbersAfter(log, addedPrefix), (std::vector<int> { before + 1, before + 2 }));
    EXPECT_EQ(numbersAfter(log, removedPrefix), (std::vector<int> { before + 1, before }));
}

TEST(PluginInstanceCount, ConcurrentRegistrationsEachSeeTheirOwnTotal)
{
    constexpr int threads = 8;
    constexpr int perThread = 50;
    constexpr int total = threads * perThread;
    const int before = currentCount();

    LogCapture log;
    // Runs operation perThread times on each of the threads workers and joins them all, so
    // unregistering begins only after every registration is done.
    const auto onThreads = [](void (*operation)())
    {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([operation] {
                for (int i = 0; i < perThread; ++i)
                    operation();
            });
        for (auto& worker : workers)
            worker.join();
    };

    onThreads(&qsl::registerPluginInstance);
    onThreads(&qsl::unregisterPluginInstance);

    // Every registration saw a distinct total, so together they cover each value once.
    auto added = numbersAfter(log, addedPrefix);
    // Threads interleave in any order, so the totals are sorted before being compared.
    std::sort(added.begin(), added.end());
    std::vector<int> expectedAdded(total);
    // With before = 0 the added totals must be exactly 1 to 400 and the removed counts 0 to 399.
    std::iota(expectedAdded.begin(), expectedAdded.end(), before + 1);
    EXPECT_EQ(added, expectedAdded);

    auto removed = numbersAfter(log, removedPrefix);
    std::sort(removed.begin(), removed.end());
    std::vector<int> expectedRemoved(total);
    std::iota(expectedRemoved.begin(), expectedRemoved.end(), before);
    EXPECT_EQ(removed, expectedRemoved);

    // No WrapperTypeScope is active here, so all 400 registrations are expected to log the
    // standalone line.
    EXPECT_EQ(log.count("Running as standalone"), static_cast<std::size_t>(total));
    // Equal numbers of registrations and removals leave the process-wide count where it started.
    EXPECT_EQ(currentCount(), before);
}
} // namespace

// test-labels: unit

#include "plugin/OverloadReporter.h"

#include "qsl-common-cpp/logging/Log.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using tandrel::test::LogCapture;

// One run of the parameterised test: a name for the output, the load of each block fed in order,
// and the warning lines expected afterwards.
struct OverloadCase
{
    const char* name;
    std::vector<double> blockLoads;
    std::vector<std::string> expectedLines;
};

// Lets googletest print a case by its name alone instead of dumping its bytes.
void PrintTo(const OverloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class OverloadReporterTest : public testing::TestWithParam<OverloadCase>
{
};

// Keeps only the warning-level lines of the capture, in the order they were logged.
std::vector<std::string> warnings(const LogCapture& log)
{
    std::vector<std::string> lines;
    for (const auto& line : log.lines())
        if (line.level == spdlog::level::warn)
            lines.push_back(line.message);
    return lines;
}

TEST_P(OverloadReporterTest, OneReportCarriesTheHighestLoadOverTheLimit)
{
    OverloadReporter reporter;
    LogCapture log;
    for (auto load : GetParam().blockLoads)
        reporter.blockLoad(load);
    EXPECT_TRUE(log.lines().empty()); // the audio thread's side never logs

    // The message thread's side logs what the blocks left pending: one line with the highest load
    // when any load was over the limit, otherwise nothing.
    reporter.reportPending();
    EXPECT_EQ(warnings(log), GetParam().expectedLines);

    reporter.reportPending(); // nothing new since
    EXPECT_EQ(warnings(log), GetParam().expectedLines);
}

// Other findings of the audio thread (the senders' stream troubles) reach the log only
// through the reporter's own timer, on the message thread: never from the audio thread's
// side, after the overload line of the same report, and also in reports without one.
TEST(OverloadReporterOthers, AreLoggedByTheTimerAfterTheOverloadLine)
{
    LogCapture log;
    OverloadReporter reporter;
    std::vector<bool> onMessageThread;
    reporter.alsoReport([&] {
        onMessageThread.push_back(juce::MessageManager::existsAndIsCurrentThread());
        LOG_WARN("other findings");
    });
    reporter.blockLoad(75.0);
    EXPECT_TRUE(onMessageThread.empty()) << "reported from the audio thread's side";

    reporter.startReporting(std::chrono::milliseconds(5));
    // Two calls of the other findings mean the timer has run at least twice; the 5 ms period keeps
    // that well inside the five-second limit.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return onMessageThread.size() >= 2; }, std::chrono::seconds(5)));
    const auto lines = warnings(log);
    ASSERT_GE(lines.size(), 3u);
    // The overload line comes once, before the first other findings, and is not repeated in the
    // second report because blockLoad was called only once.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string> { "Audio processor overload (75)", "other findings", "other findings" }));
    EXPECT_EQ(std::count(onMessageThread.begin(), onMessageThread.end(), false), 0);
}

// The limit is 50: 50.0 is not reported but 50.1 is, five loads give one line with their maximum
// 90.25, and NaN, which compares false with any limit, gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Loads, OverloadReporterTest,
    testing::Values(OverloadCase { "no_blocks", {}, {} }, OverloadCase { "exactly_the_limit", { 50.0 }, {} },
                    OverloadCase { "just_over_the_limit", { 50.1 }, { "Audio processor overload (50.1)" } },
                    OverloadCase { "many_blocks_one_line", { 20.0, 61.5, 90.25, 55.0, 10.0 }, { "Audio processor overload (90.25)" } },
                    OverloadCase { "not_a_number", { std::numeric_limits<double>::quiet_NaN() }, {} }),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace

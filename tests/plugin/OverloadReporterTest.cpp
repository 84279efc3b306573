// test-labels: unit

#include "plugin/OverloadReporter.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using tandrel::test::LogCapture;

struct OverloadCase
{
    const char* name;
    std::vector<double> blockLoads;
    std::vector<std::string> expectedLines;
};

void PrintTo(const OverloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class OverloadReporterTest : public testing::TestWithParam<OverloadCase>
{
};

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

    reporter.reportPending();
    EXPECT_EQ(warnings(log), GetParam().expectedLines);

    reporter.reportPending(); // nothing new since
    EXPECT_EQ(warnings(log), GetParam().expectedLines);
}

// Other findings of the audio thread (the senders' stream troubles) are logged at the
// same pace, after the overload line, whether or not there was an overload.
TEST(OverloadReporterOthers, AreReportedAtEveryReport)
{
    OverloadReporter reporter;
    int reports = 0;
    reporter.alsoReport([&] { ++reports; });
    reporter.reportPending();
    reporter.blockLoad(75.0);
    reporter.reportPending();
    EXPECT_EQ(reports, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, OverloadReporterTest,
    testing::Values(OverloadCase { "no_blocks", {}, {} }, OverloadCase { "exactly_the_limit", { 50.0 }, {} },
                    OverloadCase { "just_over_the_limit", { 50.1 }, { "Audio processor overload (50.1)" } },
                    OverloadCase { "many_blocks_one_line", { 20.0, 61.5, 90.25, 55.0, 10.0 }, { "Audio processor overload (90.25)" } },
                    OverloadCase { "not_a_number", { std::numeric_limits<double>::quiet_NaN() }, {} }),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace

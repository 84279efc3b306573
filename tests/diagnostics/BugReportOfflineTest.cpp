// test-labels: integration avahi
// A bug report sent from a computer without a network: the avahi sandbox is a network
// namespace with only the loopback interface, so the name server and every other host are
// out of reach, as for a user who is offline, and no request leaves the machine.
#include "diagnostics/BugReport.h"
#include "support/AvahiSandbox.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{
using tandrel::test::LogCapture;
using tandrel::test::TemporaryFolder;

struct OfflineCase
{
    const char* name;
    const char* endpoint;
    const char* expected;
    const char* logged; // the transport's own words, for the log

    friend void PrintTo(const OfflineCase& c, std::ostream* os) { *os << c.name; }
};

class BugReportOffline : public testing::TestWithParam<OfflineCase>
{
};

TEST_P(BugReportOffline, SaysThatTheReportWasNotSentAndWhy)
{
    if (const auto reason = tandrel::test::avahiSandboxUnavailableReason(); !reason.empty())
        GTEST_SKIP() << "outside its network namespace this test would ask the machine's name server: " << reason;

    TemporaryFolder logs;
    BugReport::Settings settings;
    settings.endpoint = GetParam().endpoint;
    settings.logFolder = logs.get();
    settings.transport.connectionTimeout = std::chrono::milliseconds(5000);
    settings.transport.deadline = std::chrono::milliseconds(5000);
    BugReport report(settings);
    report.name = "Ann";
    report.email = "ann@example.com";

    LogCapture log;
    try
    {
        report.reportBug();
        ADD_FAILURE() << "the report went somewhere";
    }
    catch (const BugReport::Exception& e)
    {
        EXPECT_EQ(std::string(e.what()), GetParam().expected);
    }
    EXPECT_TRUE(log.contains(GetParam().logged));
}

INSTANTIATE_TEST_SUITE_P(
    NoNetwork, BugReportOffline,
    testing::Values(OfflineCase { "nameNotResolved", "https://support.vantorel-audio.example",
                                  "Could not send the report: the server was not found. Are you online?",
                                  "Could not resolve host: support.vantorel-audio.example" },
                    OfflineCase { "noRouteToTheServer", "https://192.0.2.10",
                                  "Could not send the report: the server cannot be reached. Are you online?",
                                  "Bug report got no answer: " }),
    [](const testing::TestParamInfo<OfflineCase>& info) { return std::string(info.param.name); });
} // namespace

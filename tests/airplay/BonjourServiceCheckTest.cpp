// test-labels: integration avahi
// Runs inside tests/support/avahi-sandbox: a private network namespace with only lo up, a
// D-Bus bus and an avahi-daemon of its own.
#include "airplay/AirplayServer.h"

#include "support/AvahiSandbox.h"
#include "support/NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

using namespace std::chrono_literals;

namespace
{
enum class DaemonState
{
    running,
    stopped,
    /** Stopped with SIGSTOP: it keeps its bus name and answers nothing, as a hung one does. */
    hung
};

struct CheckCase
{
    const char* name;
    DaemonState state;
    bool expectedRunning;

    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

/** The editor asks the server once, on the message thread, whether the DNS-SD service runs. */
class BonjourServiceCheck : public testing::TestWithParam<CheckCase>
{
protected:
    void SetUp() override
    {
        if (const auto reason = tandrel::test::avahiSandboxUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }

    void TearDown() override
    {
        if (GetParam().state == DaemonState::hung)
            tandrel::test::controlAvahiDaemon("resume");
    }

    tandrel::test::NetworkLog log;
};

TEST_P(BonjourServiceCheck, AnswersWithinItsBound)
{
    const auto& c = GetParam();
    AirplayServer::Settings settings;
    settings.bonjourCheckTimeout = 200ms;
    AirplayServer server(std::move(settings));

    switch (c.state)
    {
    case DaemonState::running: break;
    case DaemonState::stopped: ASSERT_TRUE(tandrel::test::controlAvahiDaemon("stop")); break;
    case DaemonState::hung: ASSERT_TRUE(tandrel::test::controlAvahiDaemon("pause")); break;
    }

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(server.isBonjourServiceRunning(), c.expectedRunning);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    // libdbus alone would wait 25 s for a hung daemon.
    EXPECT_LT(elapsed, 3s);
    if (c.state == DaemonState::hung)
    {
        EXPECT_GE(elapsed, 150ms) << "gave up before the daemon had its time to answer";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BonjourServiceCheck,
                         testing::Values(CheckCase { "running", DaemonState::running, true },
                                         CheckCase { "stopped", DaemonState::stopped, false },
                                         CheckCase { "hung", DaemonState::hung, false }),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace

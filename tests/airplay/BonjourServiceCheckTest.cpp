// test-labels: integration avahi
// Runs inside tests/support/avahi-sandbox: a private network namespace with only lo up, a
// D-Bus bus and an avahi-daemon of its own.
#include "airplay/AirplayServer.h"

#include "support/NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
        if (const auto* reason = std::getenv("TANDREL_AVAHI_SANDBOX_UNAVAILABLE"))
            GTEST_SKIP() << "No avahi sandbox, so no real-daemon test: " << reason;

        if (std::getenv("TANDREL_AVAHI_SANDBOX") == nullptr || std::getenv("TANDREL_AVAHI_SANDBOX_CONTROL") == nullptr)
            GTEST_SKIP() << "Real-daemon tests run through ctest, inside tests/support/avahi-sandbox";
    }

    void TearDown() override
    {
        if (GetParam().state == DaemonState::hung)
            daemon("resume");
    }

    static bool daemon(const std::string& action)
    {
        std::string command = "'";
        command += std::getenv("TANDREL_AVAHI_SANDBOX_CONTROL");
        command += "' --" + action + "-daemon";
        return std::system(command.c_str()) == 0;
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
    case DaemonState::stopped: ASSERT_TRUE(daemon("stop")); break;
    case DaemonState::hung: ASSERT_TRUE(daemon("pause")); break;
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

// test-labels: integration avahi
// Runs inside tests/support/avahi-sandbox: a private network namespace with only lo up, a
// D-Bus bus and an avahi-daemon of its own. The server advertises as the product does, on
// the system's DNS-SD service, and is found by browsing as a sender finds it.
#include "airplay/AirplayServer.h"

#include "discovery/RecordingBrowser.h"
#include "support/AvahiSandbox.h"
#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"
#include "support/ScriptedDnsSdBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

using namespace std::chrono_literals;

namespace
{
using tandrel::test::RecordingBrowser;

/** Within a few seconds of the daemon answering, with the server's own 2 s renewal. */
constexpr auto eventTimeout = 20s;

class AirplayServerAvahi : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto reason = tandrel::test::avahiSandboxUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }

    void TearDown() override
    {
        tandrel::test::controlAvahiDaemon("resume");
        server.reset();
        tandrel::test::pumpFor(20ms);
    }

    static bool daemon(const std::string& action) { return tandrel::test::controlAvahiDaemon(action); }

    std::string fullName(const std::string& name) const
    {
        return server->getMacAddress().toString("").toStdString() + "@" + name + "._raop._tcp.local.";
    }

    /** Whether the browser lists the instance now, going by its added and removed lines. */
    static bool listed(const RecordingBrowser& browser, const std::string& fullName)
    {
        bool result = false;
        for (const auto& line : browser.lines())
        {
            if (line.rfind("added " + fullName, 0) == 0)
                result = true;
            else if (line.rfind("removed " + fullName, 0) == 0)
                result = false;
        }
        return result;
    }

    /** Pumps the message loop (the server's renewal runs there) until only `name` of the
        server's names is listed. */
    bool waitUntilListedAlone(const RecordingBrowser& browser, const std::string& name, const std::string& oldName)
    {
        return tandrel::test::pumpUntil(
            [&] { return listed(browser, fullName(name)) && !listed(browser, fullName(oldName)); }, eventTimeout);
    }

    tandrel::test::NetworkLog log; // before the network context
    tandrel::test::ScriptedDnsSdBackend browsing;
    std::unique_ptr<AirplayServer> server = [this] {
        AirplayServer::Settings settings;
        settings.dacpBrowserController = DacpBrowserController::create(browsing);
        return std::make_unique<AirplayServer>(std::move(settings));
    }();
};

TEST_F(AirplayServerAvahi, AServerStartedBeforeTheDaemonIsAdvertisedOnceTheDaemonRuns)
{
    ASSERT_TRUE(daemon("stop"));
    server->start();
    tandrel::test::pumpFor(500ms);
    ASSERT_TRUE(daemon("start"));

    RecordingBrowser browser;
    ASSERT_FALSE(browser.browse("_raop._tcp").hasError());
    EXPECT_TRUE(waitUntilListedAlone(browser, "Tandrel", "-"))
        << testing::PrintToString(browser.lines());
}

struct RenameCase
{
    const char* name;
    /** How the daemon is kept from answering while the user renames, and brought back. */
    const char* away;
    const char* back;

    friend void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.name; }
};

class RenameWhileTheDaemonIsAway : public AirplayServerAvahi, public testing::WithParamInterface<RenameCase>
{
};

TEST_P(RenameWhileTheDaemonIsAway, TheNewNameIsWhatSendersFindOnceItIsBack)
{
    const auto& c = GetParam();
    RecordingBrowser before;
    ASSERT_FALSE(before.browse("_raop._tcp").hasError());
    server->start();
    ASSERT_TRUE(waitUntilListedAlone(before, "Tandrel", "-")) << testing::PrintToString(before.lines());
    before.stop();

    ASSERT_TRUE(daemon(c.away));
    server->setAirplayName("Kitchen");
    tandrel::test::pumpFor(3s); // a renewal or two while the daemon is away
    ASSERT_TRUE(daemon(c.back));

    RecordingBrowser after;
    ASSERT_FALSE(after.browse("_raop._tcp").hasError());
    EXPECT_TRUE(waitUntilListedAlone(after, "Kitchen", "Tandrel")) << testing::PrintToString(after.lines());
}

INSTANTIATE_TEST_SUITE_P(Table, RenameWhileTheDaemonIsAway,
                         testing::Values(RenameCase { "stopped", "stop", "start" },
                                         RenameCase { "hung", "pause", "resume" }),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace

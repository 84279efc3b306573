// test-labels: integration avahi asan tsan
// Runs inside tests/support/avahi-sandbox: a private network namespace with only lo up, a
// D-Bus bus and an avahi-daemon of its own.
#include "discovery/BonjourAdvertiser.h"
#include "discovery/DaemonStatus.h"
#include "discovery/RecordingBrowser.h"
#include "discovery/avahi/AvahiBackend.h"
#include "support/AvahiSandbox.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <chrono>
#include <ostream>

// libdbus takes its own internal locks in an order ThreadSanitizer reports as inverted
// (connection set-up against close, both on one thread); the report is about libdbus alone.
extern "C" const char* __tsan_default_suppressions()
{
    // ThreadSanitizer reads this at start-up; the line silences deadlock reports whose stack runs
    // through libdbus-1.so.
    return "deadlock:libdbus-1.so\n";
}

namespace
{
using tandrel::test::RecordingBrowser;

// The advertisers' bound on the daemon's answers. `eventTimeout` is longer, because browse events
// arrive only after registration and resolution.
constexpr std::chrono::milliseconds answerTimeout { 10000 };
constexpr std::chrono::milliseconds eventTimeout { 15000 };

class AvahiDaemon : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body too, so no test here runs against the machine's
        // own daemon.
        if (const auto reason = tandrel::test::avahiSandboxUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }

    // Takes "stop", "start", "pause" or "resume" and returns whether the sandbox carried it out.
    static bool daemon(const std::string& action) { return tandrel::test::controlAvahiDaemon(action); }

    // The interface index of lo as decimal text, matching how the browser's "address+ " lines name
    // the interface.
    static std::string loopbackIndex() { return std::to_string(if_nametoindex("lo")); }
};

TEST_F(AvahiDaemon, AdvertisedServiceIsFoundWithNamePortAndTxtRecord)
{
    const std::map<std::string, std::string> txt { { "txtvers", "1" }, { "ch", "2" }, { "cn", "0,1" },
                                                   { "am", "Tandrel" }, { "pw", "false" } };
    dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
    ASSERT_FALSE(advertiser.advertise("_raop._tcp", "0123456789AB@Tandrel Test", nullptr, 49999, txt).hasError());

    RecordingBrowser browser;
    ASSERT_FALSE(browser.browse("_raop._tcp").hasError());

    const auto resolved = browser.waitFor("resolved ", eventTimeout);
    ASSERT_TRUE(resolved.has_value()) << ::testing::PrintToString(browser.lines());
    EXPECT_EQ(resolved->description.name, "0123456789AB@Tandrel Test");
    // The blank in the instance name appears as the DNS escape \032 (decimal 32, a space) in the
    // full name.
    EXPECT_EQ(resolved->description.fullname, "0123456789AB@Tandrel\\032Test._raop._tcp.local.");
    EXPECT_EQ(resolved->description.port, 49999);
    EXPECT_EQ(resolved->description.txtRecord, txt);
    EXPECT_FALSE(resolved->description.hostTarget.empty());
}

TEST_F(AvahiDaemon, ServiceResolvesToLoopbackAndIsRemovedOnceWithdrawn)
{
    // Browsing starts before advertising, so "added" is a live arrival and not part of an initial
    // listing.
    RecordingBrowser browser;
    ASSERT_FALSE(browser.browse("_dacp._tcp").hasError());

    dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
    ASSERT_FALSE(advertiser.advertise("_dacp._tcp", "iTunes_Ctrl_0123456789ABCDEF", nullptr, 3689, {}).hasError());

    const std::string fullname = "iTunes_Ctrl_0123456789ABCDEF._dacp._tcp.local.";
    ASSERT_TRUE(browser.waitFor("added " + fullname, eventTimeout).has_value());

    const auto address = browser.waitFor("address+ " + loopbackIndex() + " 127.0.0.1 ", eventTimeout);
    ASSERT_TRUE(address.has_value()) << ::testing::PrintToString(browser.lines());
    EXPECT_EQ(address->description.port, 3689);

    advertiser.stop();

    // Seen over IPv4 and IPv6 on lo: removed once, when both have gone.
    const auto removed = browser.waitFor("removed " + fullname, eventTimeout);
    ASSERT_TRUE(removed.has_value()) << ::testing::PrintToString(browser.lines());
    EXPECT_TRUE(removed->description.addresses.empty());

    const auto lines = browser.lines();
    // Exactly one "removed " line, even though the service was seen over both address families.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("removed ", 0) == 0; }), 1);
}

TEST_F(AvahiDaemon, RefusedRegistrationIsReportedAtOnce)
{
    dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
    // An invalid service type is refused by the call itself, not later by an event.
    EXPECT_EQ(advertiser.advertise("not a type", "x", nullptr, 1, {}).code, dnssd::kBadParam);
}

TEST_F(AvahiDaemon, AdvertisingTheSameInstanceAgainKeepsItsName)
{
    const std::string name = "0123456789AB@Tandrel Again";
    dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
    ASSERT_FALSE(advertiser.advertise("_raop._tcp", name.c_str(), nullptr, 49001, {}).hasError());
    // Same instance name, a new port and a new TXT record: the second call replaces the first
    // registration.
    ASSERT_FALSE(advertiser.advertise("_raop._tcp", name.c_str(), nullptr, 49002, { { "vn", "2" } }).hasError());

    // Registered beside the first, the second would collide with it and be renamed "... #2".
    RecordingBrowser browser;
    ASSERT_FALSE(browser.browse("_raop._tcp").hasError());

    const auto resolved = browser.waitUntil(
        [](const RecordingBrowser::Event& e) { return e.line.rfind("resolved ", 0) == 0 && e.description.port == 49002; },
        eventTimeout);
    ASSERT_TRUE(resolved.has_value()) << ::testing::PrintToString(browser.lines());
    EXPECT_EQ(resolved->description.name, name);
    EXPECT_EQ(resolved->description.txtRecord, (std::map<std::string, std::string> { { "vn", "2" } }));
}

TEST_F(AvahiDaemon, AnAdvertisementIsRenewedWhenTheDaemonComesBack)
{
    const std::string name = "0123456789AB@Tandrel Renewed";
    dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
    ASSERT_FALSE(advertiser.advertise("_raop._tcp", name.c_str(), nullptr, 49003, { { "vn", "3" } }).hasError());

    ASSERT_TRUE(daemon("stop"));
    advertiser.renew(); // notices the loss; nothing to register with yet
    ASSERT_TRUE(daemon("start"));

    // A fresh daemon knows nothing of the service until the advertiser registers it again.
    RecordingBrowser browser;
    ASSERT_FALSE(browser.browse("_raop._tcp").hasError());
    const auto deadline = std::chrono::steady_clock::now() + eventTimeout;
    std::optional<RecordingBrowser::Event> resolved;
    // Each renew retries registration, because the daemon may not accept it at once after start.
    // The loop gives up after `eventTimeout`.
    while (! resolved && std::chrono::steady_clock::now() < deadline)
    {
        advertiser.renew();
        resolved = browser.waitFor("resolved ", std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(resolved.has_value()) << ::testing::PrintToString(browser.lines());
    EXPECT_EQ(resolved->description.name, name);
    EXPECT_EQ(resolved->description.port, 49003);
}

TEST_F(AvahiDaemon, AStoppedAdvertisementIsNotRenewed)
{
    dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
    ASSERT_FALSE(advertiser.advertise("_raop._tcp", "0123456789AB@Tandrel Gone", nullptr, 49004, {}).hasError());
    advertiser.stop();
    ASSERT_TRUE(daemon("stop"));
    ASSERT_TRUE(daemon("start"));

    RecordingBrowser browser;
    ASSERT_FALSE(browser.browse("_raop._tcp").hasError());
    // Five renews with no "added" within 500 ms shows that `stop` left nothing to renew.
    for (int i = 0; i < 5; ++i)
        advertiser.renew();
    EXPECT_FALSE(browser.waitFor("added ", std::chrono::milliseconds(500)).has_value());
}

TEST_F(AvahiDaemon, DaemonIsRunningUntilItStops)
{
    EXPECT_TRUE(dnssd::isDaemonRunning());
    ASSERT_TRUE(daemon("stop"));
    EXPECT_FALSE(dnssd::isDaemonRunning());

    dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
    // With the daemon stopped, advertising fails with `kServiceNotRunning` instead of waiting for
    // an answer.
    EXPECT_EQ(advertiser.advertise("_raop._tcp", "x", nullptr, 1, {}).code, dnssd::kServiceNotRunning);
}

TEST_F(AvahiDaemon, BrowserReportsTheLossOnceAndFindsServicesAgainWhenTheDaemonIsBack)
{
    RecordingBrowser browser;
    ASSERT_FALSE(browser.browse("_dacp._tcp").hasError());

    {
        // The inner scope destroys this advertiser while the daemon is down.
        dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
        ASSERT_FALSE(advertiser.advertise("_dacp._tcp", "iTunes_Ctrl_1", nullptr, 3689, {}).hasError());
        ASSERT_TRUE(browser.waitFor("resolved ", eventTimeout).has_value());

        ASSERT_TRUE(daemon("stop"));
        ASSERT_TRUE(browser.waitFor("error ", eventTimeout).has_value());
    }

    // The browser goes back to work as soon as the daemon is on the bus, which may be before
    // the start command returns: what it reports from here on is kept, never cleared.
    const auto afterLoss = browser.mark();
    ASSERT_TRUE(daemon("start"));

    dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
    ASSERT_FALSE(advertiser.advertise("_dacp._tcp", "iTunes_Ctrl_2", nullptr, 3690, {}).hasError());

    const auto resolved = browser.waitFor("resolved ", eventTimeout, afterLoss);
    ASSERT_TRUE(resolved.has_value()) << ::testing::PrintToString(browser.lines());
    EXPECT_EQ(resolved->description.name, "iTunes_Ctrl_2");

    // The first service did not come back: reported removed once the new browse has answered.
    ASSERT_TRUE(browser.waitFor("removed iTunes_Ctrl_1._dacp._tcp.local.", eventTimeout, afterLoss).has_value())
        << ::testing::PrintToString(browser.lines());

    const auto lines = browser.lines();
    // One "error " line over the whole test: the loss is reported once, not again on recovery.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("error ", 0) == 0; }), 1)
        << ::testing::PrintToString(lines);
}

// A daemon that keeps its bus name but answers nothing (stopped with SIGSTOP): libdbus
// would wait 25 s for each answer. The calls give up after the backend's own bound instead,
// well within the 5 s that senders' hand-shakes wait on the message thread.
constexpr std::chrono::milliseconds shortBound { 200 };
// The bound each call must beat while the daemon is paused.
constexpr std::chrono::seconds handshakeWait { 5 };

enum class Call
{
    daemonCheck,
    advertise,
    browse
};

struct UnresponsiveCase
{
    std::string name;
    Call call;
    /** The call's outcome while the daemon is paused, as a DNS-SD error code. */
    int expectedWhilePaused;
};

void PrintTo(const UnresponsiveCase& c, std::ostream* os)
{
    *os << c.name;
}

// Inherits AvahiDaemon's SetUp, so the sandbox check also skips these cases.
class UnresponsiveDaemon : public AvahiDaemon, public ::testing::WithParamInterface<UnresponsiveCase>
{
protected:
    /** Runs the call from construction to destruction of what it makes; returns its outcome. */
    static int run(Call call, dnssd::Backend& backend)
    {
        switch (call)
        {
            // The daemon check is mapped onto DNS-SD codes, so all three calls compare as
            // integers.
            case Call::daemonCheck: return dnssd::isDaemonRunning(backend) ? dnssd::kNoError : dnssd::kServiceNotRunning;

            case Call::advertise:
            {
                dnssd::BonjourAdvertiser advertiser(backend, answerTimeout);
                return advertiser.advertise("_raop._tcp", "0123456789AB@Tandrel Paused", nullptr, 49003, {}).code;
            }

            case Call::browse:
            {
                RecordingBrowser browser(backend);
                return browser.browse("_dacp._tcp").code;
            }
        }

        // Reached only for a value outside the three enumerators.
        return dnssd::kUnknown;
    }
};

TEST_P(UnresponsiveDaemon, CallGivesUpWithinTheBoundAndWorksOnceTheDaemonAnswers)
{
    const auto& c = GetParam();
    // Every call in the case goes through this backend with the 200 ms bound; the default backend
    // is not used.
    dnssd::AvahiBackend backend(shortBound);

    ASSERT_TRUE(daemon("pause"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(c.call, backend), c.expectedWhilePaused);
    EXPECT_LT(std::chrono::steady_clock::now() - started, handshakeWait);

    ASSERT_TRUE(daemon("resume"));
    // The same backend works again after resume, so a timed-out call leaves it usable.
    EXPECT_EQ(run(c.call, backend), dnssd::kNoError);
}

// No name generator is passed, so the cases are numbered; `name` serves only `PrintTo`.
INSTANTIATE_TEST_SUITE_P(
    Table, UnresponsiveDaemon,
    ::testing::Values(UnresponsiveCase { "daemon check", Call::daemonCheck, dnssd::kServiceNotRunning },
                      UnresponsiveCase { "advertise", Call::advertise, dnssd::kTimeout },
                      UnresponsiveCase { "browser made and browsing", Call::browse, dnssd::kServiceNotRunning }));

TEST_F(AvahiDaemon, AnAdvertisementWithdrawnWhileTheDaemonHangsGoesWithoutWaitingAndIsGoneOnceItAnswers)
{
    RecordingBrowser browser;
    ASSERT_FALSE(browser.browse("_raop._tcp").hasError());
    // This name has no blank, so the full name has no \032 escape.
    const std::string fullname = "0123456789AB@TandrelHung._raop._tcp.local.";
    {
        dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
        ASSERT_FALSE(advertiser.advertise("_raop._tcp", "0123456789AB@TandrelHung", nullptr, 49005, {}).hasError());
        ASSERT_TRUE(browser.waitFor("added " + fullname, eventTimeout).has_value());

        ASSERT_TRUE(daemon("pause"));
        const auto started = std::chrono::steady_clock::now();
        // Withdrawing must not wait for the paused daemon's reply.
        advertiser.stop();
        // libdbus would wait 25 s for the daemon's answer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, handshakeWait);
    }
    ASSERT_TRUE(daemon("resume"));
    // The removal shows the withdrawal reached the daemon after it resumed.
    EXPECT_TRUE(browser.waitFor("removed " + fullname, eventTimeout).has_value())
        << ::testing::PrintToString(browser.lines());
}

TEST_F(AvahiDaemon, BrowserMadeWhileTheDaemonHangsFindsServicesOnceItAnswers)
{
    dnssd::AvahiBackend backend(shortBound);

    ASSERT_TRUE(daemon("pause"));
    RecordingBrowser browser(backend);
    // Browsing fails while the daemon is paused, yet the same browser finds services after resume
    // without `browse` being called again.
    EXPECT_EQ(browser.browse("_dacp._tcp").code, dnssd::kServiceNotRunning);
    ASSERT_TRUE(daemon("resume"));

    dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), answerTimeout);
    ASSERT_FALSE(advertiser.advertise("_dacp._tcp", "iTunes_Ctrl_3", nullptr, 3691, {}).hasError());

    const auto resolved = browser.waitFor("resolved ", eventTimeout);
    ASSERT_TRUE(resolved.has_value()) << ::testing::PrintToString(browser.lines());
    EXPECT_EQ(resolved->description.name, "iTunes_Ctrl_3");
}
} // namespace

// test-labels: unit asan tsan

#include "airplay/DacpClient.h"
#include "airplay/RtspConnection.h"
#include "network/SharedIoContext.h"

#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"
#include "support/ScriptedSender.h"
#include "support/TestRsaKey.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <optional>

using namespace std::chrono_literals;
using tandrel::test::LoopbackHttpServer;
using tandrel::test::NetworkLog;

namespace
{
constexpr const char* activeRemote = "1986535575";

/** The completions of requests, which arrive on the request worker's thread. */
class Completions
{
public:
    // One completion's arguments, plus whether it ran before markReturned was called.
    struct Outcome
    {
        int status;
        std::string error;
        bool beforeReturn;
    };

    /** A completion that records its outcome; `returned` tells whether sendRequest had
        returned when it was called. */
    DacpClient::Completion record()
    {
        // Locks because the completion runs on the worker thread while the test thread may be
        // reading count.
        return [this](int status, const juce::String& error) {
            const std::lock_guard lock(mutex);
            // returned is read when the completion runs, so a completion called inside sendRequest
            // records beforeReturn as true.
            outcomes.push_back({ status, error.toStdString(), !returned });
        };
    }

    // Call right after sendRequest returns; any completion reported synchronously has been
    // recorded by then.
    void markReturned() { returned = true; }

    // Pumps the message loop until any outcome exists or the timeout passes, then gives the first
    // outcome, or nullopt if none came.
    std::optional<Outcome> waitForOne(std::chrono::milliseconds timeout = 10s)
    {
        tandrel::test::pumpUntil([this] { return count() > 0; }, timeout);
        const std::lock_guard lock(mutex);
        if (outcomes.empty())
            return std::nullopt;
        return outcomes.front();
    }

    std::size_t count() const
    {
        const std::lock_guard lock(mutex);
        return outcomes.size();
    }

private:
    mutable std::mutex mutex;
    std::vector<Outcome> outcomes;
    // Atomic because the test thread sets it and the worker thread reads it.
    std::atomic<bool> returned { false };
};

// Every client here has the same name and thus DACP-ID; only the port and the per-interface
// address sets vary.
dnssd::ServiceDescription describe(std::uint16_t port, std::map<uint32_t, std::set<std::string>> addresses)
{
    dnssd::ServiceDescription description;
    description.fullname = "iTunes_Ctrl_0000000000001234._dacp._tcp.local.";
    description.name = "iTunes_Ctrl_0000000000001234";
    description.type = "_dacp._tcp.";
    description.domain = "local.";
    description.hostTarget = "sender.local.";
    description.port = port;
    description.addresses = std::move(addresses);
    return description;
}

/** A client of a sender whose DACP service is the fixture's loopback server. */
class DacpClientTest : public testing::Test
{
protected:
    // Short deadlines keep failure cases quick, and a 20 ms volume period keeps coalescing tests
    // short.
    static DacpClient::Settings quickSettings()
    {
        DacpClient::Settings settings;
        settings.connectTimeout = 2s;
        settings.requestDeadline = 10s;
        settings.volumePeriodMilliseconds = 20;
        return settings;
    }

    // Supplies everything sendRequest checks before sending, so the request reaches the server on
    // the given port.
    void makeReady(DacpClient& c, std::uint16_t port) const
    {
        c.setDacpId(DacpId(0x1234));
        c.setActiveRemote(activeRemote);
        c.setServiceDescription(describe(port, { { 1, { "127.0.0.1" } } }));
    }

    NetworkLog log; // before the request worker, so that it outlives it
    LoopbackHttpServer server;
    DacpClient::Settings settings = quickSettings();
};

// ---------------------------------------------------------------------------------------

struct CommandCase
{
    const char* name;
    std::function<void(DacpClient&)> send;
    std::string target;
    std::string transportLog; // empty: none
    friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class Command : public DacpClientTest, public testing::WithParamInterface<CommandCase>
{
};

TEST_P(Command, IsOneGetOfItsPathWithTheActiveRemoteHeader)
{
    DacpClient client(settings);
    makeReady(client, server.port());

    GetParam().send(client);

    // One request must arrive before the count is checked, so a missing request fails here instead
    // of later.
    ASSERT_TRUE(server.waitForRequests(1));
    tandrel::test::pumpFor(100ms); // a second request would show up here
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, GetParam().target);
    EXPECT_EQ(requests[0].header("Active-Remote"), activeRemote);

    // Transport commands log their name once; volume changes log nothing beginning with Transport.
    if (GetParam().transportLog.empty())
        EXPECT_EQ(log.count("Transport: "), 0u);
    else
        EXPECT_EQ(log.count(GetParam().transportLog), 1u);
}

// The volume goes into the query with six decimals, so -15.5 becomes -15.500000 and 0 becomes
// 0.000000.
INSTANTIATE_TEST_SUITE_P(
    Table, Command,
    testing::Values(
        CommandCase { "Play", [](DacpClient& c) { c.setPlaying(true); }, "/ctrl-int/1/play", "Transport: play" },
        CommandCase { "Pause", [](DacpClient& c) { c.setPlaying(false); }, "/ctrl-int/1/pause", "Transport: pause" },
        CommandCase { "Next", [](DacpClient& c) { c.doNext(); }, "/ctrl-int/1/nextitem", "Transport: next" },
        CommandCase { "Previous", [](DacpClient& c) { c.doPrev(); }, "/ctrl-int/1/previtem", "Transport: prev" },
        CommandCase { "VolumeMinus15_5", [](DacpClient& c) { c.setVolume(-15.5); },
                      "/ctrl-int/1/setproperty?dmcp.device-volume=-15.500000", "" },
        CommandCase { "VolumeMinus30", [](DacpClient& c) { c.setVolume(-30.0); },
                      "/ctrl-int/1/setproperty?dmcp.device-volume=-30.000000", "" },
        CommandCase { "VolumeZero", [](DacpClient& c) { c.setVolume(0.0); },
                      "/ctrl-int/1/setproperty?dmcp.device-volume=0.000000", "" }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

struct OutcomeCase
{
    const char* name;
    std::function<void(LoopbackHttpServer&)> prepare;
    bool refused; // the port has no server
    int status;
    std::string error; // "{}" stands for the request's URL
    friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class Outcome : public DacpClientTest, public testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(Outcome, IsReportedAndLoggedOnlyWhenItFailed)
{
    std::uint16_t port = server.port();
    if (GetParam().refused)
        port = LoopbackHttpServer().port(); // that server is gone again: nothing listens there
    GetParam().prepare(server);

    settings.requestDeadline = 500ms; // ends a silent server's request
    DacpClient client(settings);
    makeReady(client, port);

    // Through the logging path, then through a recording one: requests of one client end in
    // order, so the first has been logged (or not) when the second completes.
    client.setPlaying(true);
    Completions completions;
    // A second play through a recording completion; it completes after the logged one, so both
    // outcomes are known.
    client.sendRequest("play", completions.record());

    const auto outcome = completions.waitForOne();
    ASSERT_TRUE(outcome);
    // Connection failures name the full request URL, which is filled in wherever the case's error
    // text has {}.
    const auto url = fmt::format("http://127.0.0.1:{}/ctrl-int/1/play", port);
    const auto error = fmt::format(fmt::runtime(GetParam().error), url);
    EXPECT_EQ(outcome->status, GetParam().status);
    EXPECT_EQ(outcome->error, error);

    // Success logs nothing; a failure logs its error with the status once.
    if (error.empty())
        EXPECT_EQ(log.count("Error sending dacp request"), 0u);
    else
        EXPECT_EQ(log.count(fmt::format("Error sending dacp request: {} (statuscode={})", error, GetParam().status)), 1u);
}

// 200 and 204 both count as success with an empty error. 404 keeps its status and gets a fixed
// error. A refused connection and a server silent past the 500 ms deadline both report status 0,
// with the URL in the error.
INSTANTIATE_TEST_SUITE_P(
    Table, Outcome,
    testing::Values(
        OutcomeCase { "Status200", [](LoopbackHttpServer& s) { s.respondWith(200); }, false, 200, "" },
        OutcomeCase { "Status204", [](LoopbackHttpServer& s) { s.respondWith(204); }, false, 204, "" },
        OutcomeCase { "Status404", [](LoopbackHttpServer& s) { s.respondWith(404); }, false, 404,
                      "Wrong status code received" },
        OutcomeCase { "ConnectionRefused", [](LoopbackHttpServer&) {}, true, 0,
                      "Failed to connect to DACP server with: {}" },
        OutcomeCase { "SilentServerUntilTheDeadline", [](LoopbackHttpServer& s) { s.holdRequests(true); }, false, 0,
                      "Failed to connect to DACP server with: {}" }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

struct EarlyFailureCase
{
    const char* name;
    std::uint16_t port; // 0: the server's
    std::map<uint32_t, std::set<std::string>> addresses;
    DacpId dacpId;
    std::string activeRemote;
    std::string error;
    friend void PrintTo(const EarlyFailureCase& c, std::ostream* os) { *os << c.name; }
};

class EarlyFailure : public DacpClientTest, public testing::WithParamInterface<EarlyFailureCase>
{
};

TEST_P(EarlyFailure, IsReportedBeforeSendRequestReturnsAndSendsNothing)
{
    const auto& c = GetParam();
    DacpClient client(settings);
    client.setDacpId(c.dacpId);
    client.setActiveRemote(c.activeRemote);
    // A port of 0 in the case means the server's port, so only the listed cases change it.
    client.setServiceDescription(describe(c.port == 0 ? server.port() : c.port, c.addresses));

    Completions completions;
    client.sendRequest("play", completions.record());
    // Marked only after sendRequest returns, so beforeReturn shows that the completion ran
    // synchronously.
    completions.markReturned();

    // Checked before any pumping, so the outcome must already have been recorded within
    // sendRequest.
    ASSERT_EQ(completions.count(), 1u);
    const auto outcome = completions.waitForOne();
    EXPECT_TRUE(outcome->beforeReturn);
    // Early failures report -1, apart from the 0 that failed connections report.
    EXPECT_EQ(outcome->status, -1);
    EXPECT_EQ(outcome->error, c.error);

    // Gives time for any request that did go out to reach the server.
    tandrel::test::pumpFor(100ms);
    EXPECT_TRUE(server.requests().empty());
}

const std::string noAddress = "Failed to send DACP request, because no valid address information was found";
const std::string noDacpId = "Failed to send DACP request, no DACP-ID available";
const std::string noActiveRemote = "Failed to send DACP request, no Active-Remote available";

// Checks run in order: address first, then DACP-ID, then Active-Remote. No address is found with
// no addresses, only IPv6, or only 0.0.0.0. An Active-Remote with non-digits or an embedded header
// line counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Table, EarlyFailure,
    testing::Values(
        EarlyFailureCase { "NoAddressListed", 0, {}, DacpId(1), activeRemote, noAddress },
        EarlyFailureCase { "OnlyIpv6Addresses", 0, { { 1, { "::1", "fe80::1" } } }, DacpId(1), activeRemote, noAddress },
        EarlyFailureCase { "OnlyTheUnspecifiedAddress", 0, { { 1, { "0.0.0.0" } } }, DacpId(1), activeRemote, noAddress },
        EarlyFailureCase { "PortZero", 1, {}, DacpId(1), activeRemote, noAddress },
        EarlyFailureCase { "NoAddressComesBeforeEverythingElse", 0, {}, DacpId(), "", noAddress },
        EarlyFailureCase { "NoDacpIdComesBeforeNoActiveRemote", 0, { { 1, { "127.0.0.1" } } }, DacpId(), "", noDacpId },
        EarlyFailureCase { "NoActiveRemote", 0, { { 1, { "127.0.0.1" } } }, DacpId(1), "", noActiveRemote },
        EarlyFailureCase { "ActiveRemoteNotDigits", 0, { { 1, { "127.0.0.1" } } }, DacpId(1), "12ab", noActiveRemote },
        EarlyFailureCase { "ActiveRemoteWithAHeaderLine", 0, { { 1, { "127.0.0.1" } } }, DacpId(1),
                           "1\r\nHost: elsewhere", noActiveRemote }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

struct PickAddressCase
{
    const char* name;
    std::map<uint32_t, std::set<std::string>> addresses;
    std::uint16_t port;
    std::string peerAddress;
    std::string expected; // empty: none chosen
    friend void PrintTo(const PickAddressCase& c, std::ostream* os) { *os << c.name; }
};

class PickAddress : public testing::TestWithParam<PickAddressCase>
{
};

TEST_P(PickAddress, ChoosesTheExpectedHostAndThePort)
{
    const auto& c = GetParam();
    // Default settings suffice: pickAddress needs neither a DACP-ID nor an Active-Remote.
    DacpClient client;
    client.setPeerAddress(c.peerAddress);
    client.setServiceDescription(describe(c.port, c.addresses));

    // pickAddress reports whether it chose a host; when none is chosen the host stays empty and
    // the port 0.
    EXPECT_EQ(client.pickAddress(), !c.expected.empty());
    EXPECT_EQ(client.getHost(), c.expected);
    EXPECT_EQ(client.getPort(), c.expected.empty() ? 0 : c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PickAddress,
    testing::Values(
        PickAddressCase { "LowestInterfaceWithAnIpv4Address",
                          { { 7, { "192.168.1.9" } }, { 4, { "10.0.0.5", "fe80::1" } } }, 3689, "", "10.0.0.5" },
        PickAddressCase { "TextOrderWithinAnInterface", { { 4, { "10.0.0.9", "10.0.0.10" } } }, 3689, "", "10.0.0.10" },
        PickAddressCase { "SkipsTheUnspecifiedAddress", { { 1, { "0.0.0.0" } }, { 2, { "10.0.0.2" } } }, 3689, "",
                          "10.0.0.2" },
        PickAddressCase { "SkipsTextThatIsNoAddress", { { 1, { "host.local", "10.0.0.300" } }, { 2, { "10.0.0.2" } } },
                          3689, "", "10.0.0.2" },
        PickAddressCase { "PrefersTheRtspPeer", { { 4, { "10.0.0.5" } }, { 7, { "192.168.1.9" } } }, 3689,
                          "192.168.1.9", "192.168.1.9" },
        PickAddressCase { "RtspPeerNotListed", { { 4, { "10.0.0.5" } }, { 7, { "192.168.1.9" } } }, 3689,
                          "172.16.0.1", "10.0.0.5" },
        PickAddressCase { "OnlyIpv6", { { 4, { "fe80::1", "2001:db8::1" } } }, 3689, "", "" },
        PickAddressCase { "NoInterface", {}, 3689, "", "" },
        PickAddressCase { "PortZero", { { 4, { "10.0.0.5" } } }, 0, "", "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DacpClientAddress, AChosenAddressStaysWhenTheDescriptionChanges)
{
    DacpClient client;
    client.setServiceDescription(describe(3689, { { 4, { "10.0.0.5" } } }));
    ASSERT_TRUE(client.pickAddress());

    // Another port and interface, yet the host and port picked earlier are kept, as the checks
    // below show.
    client.setServiceDescription(describe(5000, { { 2, { "10.0.0.1" } } }));
    client.setPlaying(true); // fails for want of a DACP-ID, after the address check

    EXPECT_EQ(client.getHost(), "10.0.0.5");
    EXPECT_EQ(client.getPort(), 3689);
}

TEST(DacpClientAddress, AnRtspPeerMadeKnownLaterIsChosenByTheNextCommand)
{
    DacpClient client;
    client.setServiceDescription(describe(3689, { { 4, { "10.0.0.5" } }, { 7, { "192.168.1.9" } } }));
    ASSERT_TRUE(client.pickAddress());
    ASSERT_EQ(client.getHost(), "10.0.0.5");

    // Setting a peer after the pick makes the next command pick again and prefer the peer.
    client.setPeerAddress("192.168.1.9");
    client.setPlaying(true);

    EXPECT_EQ(client.getHost(), "192.168.1.9");
}

TEST(DacpClientActiveRemote, OnlyADigitsOnlyValueReplacesTheKnownOne)
{
    DacpClient client;
    client.setActiveRemote("123");
    // Empty text, a trailing space and a sign are each ignored, leaving 123 in place.
    client.setActiveRemote("");
    client.setActiveRemote("456 ");
    client.setActiveRemote("-789");
    EXPECT_EQ(client.getActiveRemote(), "123");

    client.setActiveRemote("456");
    EXPECT_EQ(client.getActiveRemote(), "456");
}

// ---------------------------------------------------------------------------------------

TEST_F(DacpClientTest, FiveVolumeChangesWithinOnePeriodSendOneRequestWithTheLast)
{
    // A 50 ms period makes the five calls below fall within one period.
    settings.volumePeriodMilliseconds = 50;
    DacpClient client(settings);
    makeReady(client, server.port());

    // One turn of the message loop: no timer tick can come between them.
    for (const double dB : { -1.0, -2.0, -3.0, -4.0, -5.0 })
        client.setVolume(dB);

    ASSERT_TRUE(server.waitForRequests(1));
    // Six periods with nothing new show that no queued earlier value follows.
    tandrel::test::pumpFor(300ms); // six periods with nothing new
    // Only the last value is sent: later changes replace a pending one instead of queuing.
    EXPECT_EQ(server.targets(), std::vector<std::string> { "/ctrl-int/1/setproperty?dmcp.device-volume=-5.000000" });
}

TEST_F(DacpClientTest, TheSameVolumeHandedInAgainIsSentAgain)
{
    DacpClient client(settings);
    makeReady(client, server.port());

    client.setVolume(-6.0);
    ASSERT_TRUE(server.waitForRequests(1));
    // The repeat is not skipped as unchanged; each value handed in is sent.
    client.setVolume(-6.0);
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(server.targets()[1], "/ctrl-int/1/setproperty?dmcp.device-volume=-6.000000");
}

TEST_F(DacpClientTest, ARequestStillRunningWhenItsClientGoesFinishes)
{
    // Held, so the request is still open when its client is destroyed at the end of the block.
    server.holdRequests(true);
    Completions completions;
    {
        DacpClient client(settings);
        makeReady(client, server.port());
        client.sendRequest("play", completions.record());
        ASSERT_TRUE(server.waitForRequests(1));
    }

    // Answered after the client is gone; the completion still gets 200 and an empty error.
    server.answerHeld();
    const auto outcome = completions.waitForOne();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 200);
    EXPECT_EQ(outcome->error, "");
}

TEST_F(DacpClientTest, AVolumePendingWhenItsClientGoesIsNeverSent)
{
    // The client is destroyed before its 50 ms period ends, while -3 is still pending.
    settings.volumePeriodMilliseconds = 50;
    {
        DacpClient client(settings);
        makeReady(client, server.port());
        client.setVolume(-3.0);
    }

    // Four periods with no request show that the pending volume went with its client.
    tandrel::test::pumpFor(200ms);
    EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------

/** The receiver's side of an RTSP connection on loopback, whose owner accepts any sender. */
class RtspBeside : public DacpClientTest
{
protected:
    void SetUp() override
    {
        RtspConnection::Settings rtspSettings;
        rtspSettings.rsaKeyPem = tandrel::test::TestRsaKey::get().privatePem();
        // accept waits for an incoming connection, so the sender aimed at the acceptor's port is
        // made before it.
        sender = std::make_unique<tandrel::test::ScriptedSender>(asio::ip::make_address("127.0.0.1"),
                                                                 acceptor.local_endpoint().port());
        const std::uint8_t mac[6] { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
        connection = std::make_unique<RtspConnection>(acceptor.accept(), juce::MACAddress(mac), rtspSettings);
        connection->start();
    }

    // Port 0 asks the system for a free loopback port, which local_endpoint then reports to the
    // sender.
    asio::ip::tcp::acceptor acceptor { getSharedIoContext().ioContext, { asio::ip::address_v4::loopback(), 0 } };
    std::unique_ptr<tandrel::test::ScriptedSender> sender;
    std::unique_ptr<RtspConnection> connection;
};

TEST_F(RtspBeside, SilentDacpServersDoNotDelayAnRtspRequest)
{
    // More hanging requests than the network context has threads: were they served there,
    // none would be left for the RTSP connection until the requests' deadlines.
    server.holdRequests(true);
    settings.requestDeadline = 60s;
    // One more held request than SharedIoContext has workers, so 4 workers would give 5 hanging
    // requests.
    const auto hanging = SharedIoContext::workerCount() + 1;
    std::vector<std::unique_ptr<DacpClient>> clients;
    Completions completions;

    for (unsigned int i = 0; i < hanging; ++i)
    {
        auto& client = *clients.emplace_back(std::make_unique<DacpClient>(settings));
        makeReady(client, server.port());
        client.sendRequest("play", completions.record());
    }
    // All requests must be held at the server before the RTSP request goes out, or the check would
    // prove nothing.
    ASSERT_TRUE(server.waitForRequests(hanging));

    // An OPTIONS request from the sender, which must be answered while every DACP request still
    // hangs.
    const auto response = sender->options();

    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(completions.count(), 0u); // answered while every DACP request still hung
    // None were answered: every request is still held at the server.
    EXPECT_EQ(server.heldCount(), hanging);

    // Releasing the held requests lets every completion arrive within the wait below.
    server.answerHeld();
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return completions.count() == hanging; }, 10s));
}
} // namespace

// test-labels: unit asan tsan

#include "airplay/AirplayServer.h"
#include "network/SharedIoContext.h"

#include "support/MessagePump.h"
#include "support/CountedAllocations.h"
#include "support/NetworkTestSupport.h"
#include "support/ScriptedDnsSdBackend.h"
#include "support/ScriptedSender.h"
#include "support/TestRsaKey.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <regex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using tandrel::test::ScriptedSender;

using tandrel::test::allocationsCounted;
using tandrel::test::countingAllocations;

namespace
{
using Events = std::vector<std::string>;

/** Records what the server advertises instead of registering it. */
class RecordingAdvertiser : public dnssd::IAdvertiser
{
public:
    // Snapshot of the latest advertisement, shared by the fixture and the advertiser. `events`
    // points at the fixture's list, so the order of advertise, withdraw and renew calls across a
    // stop and a start can be checked.
    struct Record
    {
        Events* events;
        std::string name;
        uint16_t port = 0;
        std::map<std::string, std::string> txt;
    };

    // Only a reference is held, so the Record must outlive the advertiser. The fixture declares
    // `advertised` before `server`, so members are destroyed the other way round and the record
    // outlives the server.
    explicit RecordingAdvertiser(Record& record) : record(record) {}

    // Each call overwrites name, port and TXT map, so after a stop and a new start the record
    // holds only the latest advertisement. The event reads "advertise <type> <name>", and a
    // default-constructed Error is returned every time.
    dnssd::Error advertise(const std::string& type, const char* name, const char*, uint16_t port,
                           const std::map<std::string, std::string>& txt) override
    {
        record.events->push_back("advertise " + type + " " + name);
        record.name = name;
        record.port = port;
        record.txt = txt;
        return {};
    }
    // TXT updates are not recorded: `record.txt` always holds the map of the last advertise call.
    dnssd::Error updateTxtRecord(const std::map<std::string, std::string>&) override { return {}; }
    // A stop only appends "withdraw"; the restart test reads it as the last event after
    // `server->stop()`.
    void stop() override { record.events->push_back("withdraw"); }
    // Each renewal appends "renew"; KeepsItsAdvertisementAliveOnlyWhileRunning counts these
    // entries to see the timer run and halt.
    void renew() override { record.events->push_back("renew"); }
    void onAdvertiserErrorAsync(const dnssd::Error&) override {}

private:
    Record& record;
};

/** Records the server's notifications; keeps the clients it was told of. */
class RecordingServerSubscriber : public IAirplayServerSubscriber
{
public:
    void onClientAdded(IAirplayClient& client) override
    {
        // The tests expect the DACP-ID in its short lowercase form, e.g. "00000000000000A1" is
        // recorded as "added a1".
        events.push_back("added " + client.getDacpId().toString());
    }
    void onClientRemoved(IAirplayClient& client) override
    {
        events.push_back("removed " + client.getDacpId().toString());
        // The hook runs inside the removal notification, so a test can act while the server is
        // still telling subscribers; the Deny test pulls an audio block at that moment.
        if (onRemoved)
            onRemoved(client);
    }
    // The refusal text is kept after "refused ", so a test can check only the prefix.
    void onConnectionRefused(const juce::String& message) override { events.push_back("refused " + message.toStdString()); }
    void onAirplayNameChanged(const juce::String& name) override { events.push_back("name " + name.toStdString()); }
    void onExclusiveSoloActiveChanged(bool active) override
    {
        // Settings events read "exclusive on"/"exclusive off" and "restricted on"/"restricted
        // off", so whole sequences compare as plain strings.
        events.push_back(std::string("exclusive ") + (active ? "on" : "off"));
    }
    void onRestrictedAccessActiveChanged(bool active) override
    {
        events.push_back(std::string("restricted ") + (active ? "on" : "off"));
    }

    // Events in arrival order, including those replayed at subscription.
    Events events;
    std::function<void(IAirplayClient&)> onRemoved;
};

using tandrel::test::status;

// Identity with only the DACP-ID set; user agent, source address and the rest keep their defaults
// unless a test changes them.
ScriptedSender::Identity sender(const std::string& dacpId)
{
    ScriptedSender::Identity identity;
    identity.dacpId = dacpId;
    return identity;
}

class AirplayServerTest : public testing::Test
{
protected:
    // The server is built but not started, so port, sessions and advertisement stay empty until
    // `start()`. Tests that need other bounds replace it with one made from a modified
    // `makeSettings()`.
    AirplayServerTest() { server = std::make_unique<AirplayServer>(makeSettings()); }

    // Small bounds (4 pending connections, 3 sessions) let tests reach every cap with a handful of
    // senders. A 20 ms renewal interval lets renewals be seen within a 60 ms pump.
    AirplayServer::Settings makeSettings()
    {
        AirplayServer::Settings settings;
        settings.advertiser = std::make_unique<RecordingAdvertiser>(advertised);
        settings.dacpBrowserController = controller;
        settings.connectionSettings.rsaKeyPem = tandrel::test::TestRsaKey::get().privatePem();
        // A 2 s DACP-ID timeout; none of these senders waits that long between connecting and
        // announcing.
        settings.connectionSettings.dacpIdTimeout = 2s;
        settings.maxPendingConnections = 4;
        settings.maxSessions = 3;
        settings.advertisementRenewalInterval = 20ms;
        // Senders here stream nothing: each keeps its place for as long as it is connected,
        // however slow the machine.
        settings.unstreamedSessionHold = std::chrono::hours(1);
        return settings;
    }

    // The server goes first, while the senders are still alive. The 20 ms pump then runs the work
    // its closing connections posted, before the remaining members are destroyed.
    ~AirplayServerTest() override
    {
        server.reset();
        tandrel::test::pumpFor(20ms);
    }

    // The sender is kept in `senders`, so its connection stays open until a test clears, resets or
    // pops it. The returned reference stays valid because each sender lives in its own unique_ptr.
    ScriptedSender& connect(const ScriptedSender::Identity& identity = {},
                            const asio::ip::address& address = asio::ip::make_address("127.0.0.1"))
    {
        return *senders.emplace_back(std::make_unique<ScriptedSender>(address, server->getPort(), identity));
    }

    /** Connects and announces; true when the ANNOUNCE was accepted. */
    bool announce(const ScriptedSender::Identity& identity = {},
                  const asio::ip::address& address = asio::ip::make_address("127.0.0.1"))
    {
        // Any status but 200, or no answer at all, counts as refused.
        return status(connect(identity, address).announce()) == 200;
    }

    // The temporary collector subscribes and gets every client already added, replayed at once and
    // in the order of addition (the late subscriber in ConnectionsOfOneSender shows that order).
    // Index 0 is therefore the first sender taken. An index past the end gives nullptr.
    AirplayClientSession* session(size_t index)
    {
        // Sessions are only reached through the server's subscribers, as the views do.
        RecordingServerSubscriber probe;
        std::vector<IAirplayClient*> clients;
        struct Collector : IAirplayServerSubscriber
        {
            std::vector<IAirplayClient*>* clients;
            void onClientAdded(IAirplayClient& c) override { clients->push_back(&c); }
        } collector;
        collector.clients = &clients;
        // The replay fills `clients` before `subscribe` returns, so the vector is complete on the
        // next line.
        collector.subscription = server->subscribe(&collector);
        // A client that is not an AirplayClientSession also yields nullptr through the
        // dynamic_cast.
        return index < clients.size() ? dynamic_cast<AirplayClientSession*>(clients[index]) : nullptr;
    }

    // Declared first, so it is destroyed last and still holds what the server logs while it shuts
    // down.
    tandrel::test::NetworkLog log; // before the network context
    Events advertiserEvents;
    // Points at `advertiserEvents`, declared just above, so the pointer is valid when the record
    // is built.
    RecordingAdvertiser::Record advertised { &advertiserEvents, {}, 0, {} };
    tandrel::test::ScriptedDnsSdBackend backend;
    // Every server made from `makeSettings()` gets this same controller, so `resolveDacpService`
    // and `onServiceRemovedAsync` on it reach whichever server is running.
    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::create(backend);
    // Senders outlive the server: a sender that leaves first makes its connection post
    // while the test tears the message loop down.
    std::vector<std::unique_ptr<ScriptedSender>> senders;
    // Declared last, so it is destroyed first among the members, before the senders and the
    // controller it uses.
    std::unique_ptr<AirplayServer> server;
};

TEST_F(AirplayServerTest, StartsIdleWithTheProductsSettings)
{
    // Subscribing alone replays the current name, exclusive-solo and restricted-access settings,
    // in that order, before the server is started.
    RecordingServerSubscriber subscriber;
    subscriber.subscription = server->subscribe(&subscriber);
    EXPECT_EQ(subscriber.events, (Events { "name Tandrel", "exclusive on", "restricted on" }));
    EXPECT_FALSE(server->isRunning());
    // No port is bound before `start()`, and the advertiser has not been called.
    EXPECT_EQ(server->getPort(), 0);
    EXPECT_TRUE(advertiserEvents.empty());
}

TEST_F(AirplayServerTest, AdvertisesItsMacAddressAndNameWithTheReceiversTxtRecord)
{
    server->start();
    ASSERT_TRUE(server->isRunning());
    EXPECT_NE(server->getPort(), 0);
    // The advertised name is twelve lowercase hex digits, the MAC address, then "@" and the
    // AirPlay name.
    EXPECT_TRUE(std::regex_match(advertised.name, std::regex("[0-9a-f]{12}@Tandrel")));
    EXPECT_EQ(advertised.port, server->getPort());
    // No byte of the generated MAC address may be 255.
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(server->getMacAddress().getBytes()[i], 255);
    // The TXT map must match exactly: any key added, dropped or changed fails the comparison.
    const std::map<std::string, std::string> txt { { "am", "Vntrl,1" }, { "ch", "2" },      { "cn", "0,1" },
                                                   { "da", "true" },    { "ek", "1" },      { "et", "0,1" },
                                                   { "md", "0,1,2" },   { "pw", "false" },  { "sm", "false" },
                                                   { "sr", "44100" },   { "ss", "16" },     { "sv", "false" },
                                                   { "tp", "UDP" },     { "txtvers", "1" }, { "vn", "3" },
                                                   { "vs", "130.14" } };
    EXPECT_EQ(advertised.txt, txt);

    const auto firstName = advertised.name;
    const auto firstPort = server->getPort();
    // Stopping withdraws the advertisement; a new start draws a new MAC address, so the name
    // differs.
    server->stop();
    EXPECT_EQ(advertiserEvents.back(), "withdraw");
    server->start();
    EXPECT_NE(advertised.name, firstName); // a new MAC address (a clash is 1 in 255^6)
    EXPECT_NE(server->getPort(), 0);
    (void) firstPort;
}

TEST_F(AirplayServerTest, KeepsItsAdvertisementAliveOnlyWhileRunning)
{
    // Counts "renew" entries in the advertiser's event list.
    auto renewals = [this] { return std::count(advertiserEvents.begin(), advertiserEvents.end(), "renew"); };
    // Not started: three renewal intervals pass without a renewal.
    tandrel::test::pumpFor(60ms);
    EXPECT_EQ(renewals(), 0);
    server->start();
    // At least two renewals show the timer repeats, not only fires once.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return renewals() >= 2; }, 5s));
    server->stop();
    // After the stop the count must stay frozen for another three intervals.
    const auto afterStop = renewals();
    tandrel::test::pumpFor(60ms);
    EXPECT_EQ(renewals(), afterStop);
}

TEST_F(AirplayServerTest, RenamingReAdvertisesAndAnOverlongNameIsRefused)
{
    server->start();
    RecordingServerSubscriber subscriber;
    subscriber.subscription = server->subscribe(&subscriber);
    subscriber.events.clear();

    // A rename re-advertises at once with the new suffix and notifies subscribers.
    server->setAirplayName("Studio");
    EXPECT_TRUE(advertised.name.ends_with("@Studio"));
    server->setAirplayName("Studio"); // unchanged: nothing
    // An empty name falls back to the default name.
    server->setAirplayName("");
    EXPECT_TRUE(advertised.name.ends_with("@Tandrel"));
    // One byte over `maxAirplayNameBytes` is refused and logged: the name stays the default.
    // Subscribers still hear a name event, so the expected list ends with the default name twice:
    // once from "", once from the refused name.
    server->setAirplayName(juce::String::repeatedString("x", AirplayServer::maxAirplayNameBytes + 1));
    EXPECT_EQ(server->getAirplayName(), "Tandrel");
    EXPECT_TRUE(advertised.name.ends_with("@Tandrel"));
    EXPECT_EQ(subscriber.events, (Events { "name Studio", "name Tandrel", "name Tandrel" }));
    EXPECT_TRUE(log.contains("longer than 50 bytes"));
}

TEST_F(AirplayServerTest, SettingsNotifyAsTheyChangeAndRoundTripThroughThePluginState)
{
    RecordingServerSubscriber subscriber;
    subscriber.subscription = server->subscribe(&subscriber);
    subscriber.events.clear();

    // Events expected: "restricted on" from this line, then the stored settings' name, "exclusive
    // off" and "restricted off", in that order.
    server->setExclusiveSoloActive(true); // unchanged: nobody hears
    server->setRestrictedAccessActive(true); // always heard
    SettingsT stored;
    stored.airplayName = "Küche";
    stored.exclusiveSoloActive = false;
    stored.restrictedAccessActive = false;
    // The stored settings apply name, exclusive solo and restricted access, each notifying as it
    // changes.
    server->applySettings(&stored);
    EXPECT_EQ(subscriber.events,
              (Events { "restricted on", "name Küche", "exclusive off", "restricted off" }));

    // The settings round-trip through a FlatBuffers PluginState: packed, verified, then unpacked
    // and compared field by field.
    flatbuffers::FlatBufferBuilder builder(1024);
    PluginStateT state;
    state.settings = server->createSettings();
    builder.Finish(PluginState::Pack(builder, &state));
    flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());
    ASSERT_TRUE(VerifyPluginStateBuffer(verifier));
    const std::unique_ptr<PluginStateT> unpacked(GetPluginState(builder.GetBufferPointer())->UnPack());
    ASSERT_NE(unpacked->settings, nullptr);
    EXPECT_EQ(unpacked->settings->airplayName, "Küche");
    EXPECT_FALSE(unpacked->settings->exclusiveSoloActive);
    EXPECT_FALSE(unpacked->settings->restrictedAccessActive);

    subscriber.events.clear();
    // A null settings pointer restores only the default name. The expected list has no exclusive
    // or restricted event, so those two keep their last values.
    server->applySettings(nullptr);
    EXPECT_EQ(subscriber.events, (Events { "name Tandrel" }));
}

// ---------------------------------------------------------------------------------------

TEST_F(AirplayServerTest, ConnectionsOfOneSenderShareASessionAndSendersGetOneEachInOrder)
{
    server->start();
    RecordingServerSubscriber subscriber;
    subscriber.subscription = server->subscribe(&subscriber);
    subscriber.events.clear();

    // Two connections with the same DACP-ID share one session, so only one "added a1" is told and
    // that session counts 2 connections.
    ASSERT_TRUE(announce(sender("00000000000000A1")));
    ASSERT_TRUE(announce(sender("00000000000000A1")));
    ASSERT_TRUE(announce(sender("00000000000000B2")));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 2; }, 5s));
    EXPECT_EQ(subscriber.events, (Events { "added a1", "added b2" }));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return session(0)->getNumRtspConnections() == 2; }, 5s));
    EXPECT_EQ(session(1)->getNumRtspConnections(), 1u);

    // A late subscriber gets the existing clients first, then the three settings. When no client
    // exists, as in StartsIdle, only the settings come.
    RecordingServerSubscriber late;
    late.subscription = server->subscribe(&late);
    EXPECT_EQ(late.events, (Events { "added a1", "added b2", "name Tandrel", "exclusive on",
                                     "restricted on" }));
}

TEST_F(AirplayServerTest, ARefusedSenderIsDroppedAndTheUserIsTold)
{
    server->start();
    RecordingServerSubscriber subscriber;
    subscriber.subscription = server->subscribe(&subscriber);
    subscriber.events.clear();

    auto identity = sender("00000000000000C3");
    // This user agent is refused at ANNOUNCE. The test expects a "refused " event, no session, and
    // the pending connection to be dropped.
    identity.userAgent = "Music/1.0";
    auto& refused = connect(identity);
    EXPECT_FALSE(status(refused.announce()) == 200);
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return !subscriber.events.empty(); }, 5s));
    EXPECT_TRUE(subscriber.events.front().starts_with("refused "));
    EXPECT_EQ(server->getNumSessions(), 0u);
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumPendingConnections() == 0; }, 5s));
}

TEST_F(AirplayServerTest, ASessionIsBoundToThePeerThatCreatedIt)
{
    // The second peer address is the IPv6 loopback, which not every machine has.
    if (!tandrel::test::hasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback to connect from a second address";
    server->start();
    ASSERT_TRUE(announce(sender("00000000000000A1"), asio::ip::make_address("127.0.0.1")));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 1; }, 5s));

    // The same DACP-ID from another address is refused and logged with the owning address; the
    // session keeps its single connection.
    EXPECT_FALSE(announce(sender("00000000000000A1"), asio::ip::make_address("::1")));
    EXPECT_TRUE(log.contains("its session belongs to 127.0.0.1"));
    EXPECT_EQ(session(0)->getNumRtspConnections(), 1u);
}

TEST_F(AirplayServerTest, PendingConnectionsAndSendersAreBounded)
{
    server->start();
    // A connection that goes before it announces is dropped, not kept until shutdown.
    connect();
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumPendingConnections() == 1; }, 5s));
    // Popping the sender closes its connection, and the pending count must fall back to 0.
    senders.pop_back();
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumPendingConnections() == 0; }, 5s));

    // Four idle connections fill `maxPendingConnections`.
    for (int i = 0; i < 4; ++i)
        connect();
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumPendingConnections() == 4; }, 5s));
    // One more takes the place of the one idle longest, silent ones first: the oldest has
    // spoken, so the second oldest goes.
    EXPECT_EQ(status(senders[0]->options()), 200);
    // The fifth connection evicts `senders[1]`: of the four, `senders[0]` has just sent OPTIONS,
    // so the oldest silent one is the second. The count stays at 4, and the bound is logged
    // exactly once.
    auto& extra = connect();
    EXPECT_TRUE(senders[1]->closedWithoutAnswer(5s));
    EXPECT_EQ(status(extra.options()), 200);
    EXPECT_EQ(status(senders[0]->options()), 200);
    EXPECT_EQ(server->getNumPendingConnections(), 4u);
    EXPECT_EQ(log.count("Connections are at their bound; closing one from"), 1u);
    // Closing every sender must empty the pending list before sessions are tested.
    senders.clear();
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumPendingConnections() == 0; }, 5s));

    // Three announced senders fill `maxSessions`; a fourth is refused with a log line.
    for (const auto* id : { "00000000000000A1", "00000000000000A2", "00000000000000A3" })
        ASSERT_TRUE(announce(sender(id)));
    EXPECT_FALSE(announce(sender("00000000000000A4")));
    EXPECT_EQ(server->getNumSessions(), 3u);
    EXPECT_TRUE(log.contains("senders are connected; refusing"));
}

/** A plain TCP connection from another loopback address, as a second host on the network. */
asio::ip::tcp::socket connectFrom(asio::io_context& context, const char* localAddress, unsigned short port)
{
    // Binding to the given loopback address before connecting makes the server see another peer
    // address.
    asio::ip::tcp::socket socket(context, asio::ip::tcp::v4());
    socket.bind({ asio::ip::make_address(localAddress), 0 });
    socket.connect({ asio::ip::make_address("127.0.0.1"), port });
    // A 2 s receive timeout keeps `answerToOptions` from blocking forever on a connection the
    // server has closed or ignored.
    timeval timeout { 2, 0 };
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return socket;
}

/** The status line of the answer to an OPTIONS request; empty when none came. */
std::string answerToOptions(asio::ip::tcp::socket& socket)
{
    asio::error_code error;
    // Errors land in `error` instead of throwing. Any write or read error yields an empty string;
    // otherwise the text up to the first CRLF, e.g. "RTSP/1.0 200 OK".
    asio::write(socket, asio::buffer(std::string("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")), error);
    asio::streambuf answer;
    asio::read_until(socket, answer, "\r\n\r\n", error);
    std::string text(static_cast<const char*>(answer.data().data()), answer.size());
    return error ? std::string() : text.substr(0, text.find("\r\n"));
}

TEST_F(AirplayServerTest, OneHostHoldsOnlyItsShareOfTheConnectionsThatHaveNotAnnounced)
{
    // Six pending connections in all, three per peer.
    auto settings = makeSettings();
    settings.maxPendingConnections = 6;
    settings.maxPendingConnectionsPerPeer = 3;
    server = std::make_unique<AirplayServer>(std::move(settings));
    server->start();

    // One host opens as many idle connections as the server takes in all.
    asio::io_context context;
    std::vector<asio::ip::tcp::socket> idle;
    // One address opens six: only three are held, connections 3 to 5 are closed by the server, and
    // the share is logged once.
    for (int i = 0; i < 6; ++i)
        idle.push_back(tandrel::test::connectClient(context, asio::ip::make_address("127.0.0.1"), server->getPort()));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumPendingConnections() == 3; }, 5s));
    for (size_t i = 3; i < idle.size(); ++i)
        EXPECT_TRUE(tandrel::test::peerClosed(idle[i])) << "connection " << i;
    EXPECT_EQ(log.count("connections from 127.0.0.1 have not announced yet"), 1u);

    // Another host still gets in while the first holds its share.
    auto other = connectFrom(context, "127.0.0.2", server->getPort());
    EXPECT_EQ(answerToOptions(other), "RTSP/1.0 200 OK");
    // The host's first connection is still held and answers, not only the newcomer.
    EXPECT_EQ(answerToOptions(idle[0]), "RTSP/1.0 200 OK");

    // A place the first host gives up is its own again.
    ASSERT_EQ(server->getNumPendingConnections(), 4u);
    // Closing one of the host's three frees its place. The count drops to 3, and a new connection
    // from the same host is answered.
    idle[1].close();
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumPendingConnections() == 3; }, 5s));
    auto again = tandrel::test::connectClient(context, asio::ip::make_address("127.0.0.1"), server->getPort());
    EXPECT_EQ(answerToOptions(again), "RTSP/1.0 200 OK");
}

/** Makes the sender's DACP service known, as the browser does when it resolves it. */
void resolveDacpService(DacpBrowserController& controller, const std::string& dacpId)
{
    // A resolved `_dacp._tcp.` service whose name ends in the sender's DACP-ID; the controller is
    // told directly instead of the scripted backend browsing for it.
    dnssd::ServiceDescription description;
    description.name = "iTunes_Ctrl_" + dacpId;
    description.type = "_dacp._tcp.";
    description.domain = "local.";
    description.fullname = description.name + "._dacp._tcp.local.";
    description.hostTarget = "sender.local.";
    description.port = 3689;
    controller.onServiceResolvedAsync(description, 1);
}

// Same replay trick as `session()`: the DACP-IDs of the current clients, in the order they were
// added.
std::vector<std::string> dacpIdsOf(AirplayServer& server)
{
    struct Collector : IAirplayServerSubscriber
    {
        std::vector<std::string> ids;
        void onClientAdded(IAirplayClient& c) override { ids.push_back(c.getDacpId().toString()); }
    } collector;
    collector.subscription = server.subscribe(&collector);
    return collector.ids;
}

TEST_F(AirplayServerTest, ASenderGoneWithoutADacpServiceIsRemovedAfterTheGracePeriod)
{
    auto settings = makeSettings();
    // Sessions without a connection and without a DACP service go after 300 ms.
    settings.idleSessionGracePeriod = 300ms;
    server = std::make_unique<AirplayServer>(std::move(settings));
    server->start();
    RecordingServerSubscriber subscriber;
    subscriber.subscription = server->subscribe(&subscriber);

    // Senders that announce and leave, one of them with a DACP service, fill every place.
    resolveDacpService(*controller, "00000000000000B2");
    ASSERT_TRUE(log.waitFor("Added DacpClient for DACP-ID b2"));
    for (const auto* id : { "00000000000000A1", "00000000000000B2", "00000000000000C3" })
        ASSERT_TRUE(announce(sender(id)));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 3; }, 5s));
    // The moment all three leave; `senders.clear()` closes every connection.
    const auto left = std::chrono::steady_clock::now();
    senders.clear();

    // a1 and c3 are removed no sooner than 300 ms later; b2 stays for its DACP service.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 1; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - left, 300ms);
    EXPECT_EQ(dacpIdsOf(*server), (std::vector<std::string> { "b2" }));
    EXPECT_TRUE(std::find(subscriber.events.begin(), subscriber.events.end(), "removed a1") != subscriber.events.end());
    EXPECT_TRUE(log.contains("Removing DACP-ID \"c3\": no connection for 300 ms and no DACP service"));

    // A new sender is taken.
    EXPECT_TRUE(announce(sender("00000000000000D4")));

    // One that reconnects within the grace period keeps its session: the same one, not
    // removed and made again (which would leave the same list of senders).
    const auto eventsBefore = subscriber.events.size();
    // e5 leaves and returns after 100 ms, within the 300 ms grace. After 600 ms it is still
    // listed, and the only event since is a single "added e5": no removal and re-addition.
    ASSERT_TRUE(announce(sender("00000000000000E5")));
    senders.back().reset();
    tandrel::test::pumpFor(100ms);
    ASSERT_TRUE(announce(sender("00000000000000E5")));
    tandrel::test::pumpFor(600ms);
    EXPECT_EQ(dacpIdsOf(*server), (std::vector<std::string> { "b2", "d4", "e5" }));
    EXPECT_EQ(std::vector<std::string>(subscriber.events.begin() + static_cast<std::ptrdiff_t>(eventsBefore),
                                       subscriber.events.end()),
              (std::vector<std::string> { "added e5" }));
}

TEST_F(AirplayServerTest, AtTheCapASessionWithoutConnectionsGivesWayToANewSender)
{
    auto settings = makeSettings();
    // A one-hour grace period, so no session leaves by time alone; only the cap pushes sessions
    // out.
    settings.idleSessionGracePeriod = std::chrono::hours(1);
    server = std::make_unique<AirplayServer>(std::move(settings));
    server->start();

    // a1 has a DACP service; b2 has none.
    resolveDacpService(*controller, "00000000000000A1");
    ASSERT_TRUE(log.waitFor("Added DacpClient for DACP-ID a1"));
    for (const auto* id : { "00000000000000A1", "00000000000000B2" })
        ASSERT_TRUE(announce(sender(id)));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 2; }, 5s));
    senders.clear();
    // Both sessions have lost every connection before c3 fills the third place.
    ASSERT_TRUE(tandrel::test::pumpUntil(
        [&] { return session(0)->getNumRtspConnections() == 0 && session(1)->getNumRtspConnections() == 0; }, 5s));
    ASSERT_TRUE(announce(sender("00000000000000C3"))); // stays connected

    // Full: the sender without a connection and without a DACP service goes first, then the
    // one without a connection; a sender whose connection is open is never pushed out.
    ASSERT_TRUE(announce(sender("00000000000000D4")));
    // At the cap, d4 takes b2's place (no connection, no service). Then e5 takes a1's (no
    // connection, but a service). f6 finds only connected senders and is refused.
    EXPECT_TRUE(log.contains("Making room for a new sender: removing DACP-ID \"b2\""));
    EXPECT_EQ(dacpIdsOf(*server), (std::vector<std::string> { "a1", "c3", "d4" }));
    ASSERT_TRUE(announce(sender("00000000000000E5")));
    EXPECT_EQ(dacpIdsOf(*server), (std::vector<std::string> { "c3", "d4", "e5" }));

    EXPECT_FALSE(announce(sender("00000000000000F6")));
    EXPECT_TRUE(log.contains("3 senders are connected; refusing DACP-ID \"f6\""));
    EXPECT_EQ(dacpIdsOf(*server), (std::vector<std::string> { "c3", "d4", "e5" }));
}

TEST_F(AirplayServerTest, AtTheCapSendersThatNeverStreamedGiveWayFromTheAddressHoldingTheMost)
{
    auto settings = makeSettings();
    settings.unstreamedSessionHold = 0ms; // every sender here has held its place too long
    server = std::make_unique<AirplayServer>(std::move(settings));
    server->start();
    // Builds an identity whose connection comes from the given loopback address.
    const auto from = [this](const char* id, const char* address) {
        auto identity = sender(id);
        identity.from = asio::ip::make_address(address);
        return identity;
    };
    ASSERT_TRUE(announce(from("00000000000000A1", "127.0.0.2")));
    ASSERT_TRUE(announce(from("00000000000000B1", "127.0.0.3")));
    ASSERT_TRUE(announce(from("00000000000000B2", "127.0.0.3")));

    // Connected, but none has streamed: one of the address holding two goes, the oldest.
    ASSERT_TRUE(announce(from("00000000000000C1", "127.0.0.4")));
    EXPECT_TRUE(log.contains("Making room for a new sender: removing DACP-ID \"b1\", which has streamed nothing"));
    EXPECT_EQ(dacpIdsOf(*server), (std::vector<std::string> { "a1", "b2", "c1" }));
    EXPECT_TRUE(senders[1]->closedWithoutAnswer(5s));
    // One each: the one held longest.
    ASSERT_TRUE(announce(from("00000000000000D1", "127.0.0.5")));
    EXPECT_EQ(dacpIdsOf(*server), (std::vector<std::string> { "b2", "c1", "d1" }));
}

TEST_F(AirplayServerTest, OneAddressHoldsItsShareOfSendersAndItsOwnSenderWithoutConnectionsGivesWay)
{
    auto settings = makeSettings();
    // Eight sessions in all but two per peer, so the per-peer share is reached first.
    settings.maxSessions = 8;
    settings.maxSessionsPerPeer = 2;
    settings.idleSessionGracePeriod = std::chrono::hours(1);
    server = std::make_unique<AirplayServer>(std::move(settings));
    server->start();
    // a1 from another address, left with no connection; it is `session(0)`.
    auto otherHost = sender("00000000000000A1");
    otherHost.from = asio::ip::make_address("127.0.0.2");
    ASSERT_TRUE(announce(otherHost)); // another host's sender, without a connection
    senders.clear();
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return session(0)->getNumRtspConnections() == 0; }, 5s));
    for (const auto* id : { "00000000000000B1", "00000000000000B2" })
        ASSERT_TRUE(announce(sender(id)));

    // At its share, a host's new sender is refused while its own are connected...
    EXPECT_FALSE(announce(sender("00000000000000B3")));
    EXPECT_TRUE(log.contains("2 senders from 127.0.0.1 are connected; refusing DACP-ID \"b3\""));
    // ... and takes the place of one of its own that has no connection (a sender that draws
    // a new DACP-ID each time it connects), never of another host's.
    senders.front().reset();
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return session(1)->getNumRtspConnections() == 0; }, 5s));
    EXPECT_TRUE(announce(sender("00000000000000B4")));
    EXPECT_EQ(dacpIdsOf(*server), (std::vector<std::string> { "a1", "b2", "b4" }));
}

TEST_F(AirplayServerTest, ASendersNewConnectionTakesThePlaceOfItsOldestBeyondItsShare)
{
    auto settings = makeSettings();
    // Two connections per session.
    settings.maxConnectionsPerSession = 2;
    server = std::make_unique<AirplayServer>(std::move(settings));
    server->start();

    // Connections whose peer vanished without closing them stay open: a sender that
    // reconnects after each loss must still get in, and the one it streams on stays.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(announce(sender("00000000000000A1")));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return session(0)->getNumRtspConnections() == 2; }, 5s));
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(senders[i]->closedWithoutAnswer(5s)) << "connection " << i;
    for (std::size_t i = 2; i < 4; ++i)
        EXPECT_EQ(status(senders[i]->getParameter()), 200) << "connection " << i;
}

TEST_F(AirplayServerTest, ShuttingDownWithASenderConnectedLogsNoError)
{
    server->start();
    ASSERT_TRUE(announce(sender("00000000000000A1")));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 1; }, 5s));

    // Destroying the server with a sender connected must log the cancelled read and no read error.
    server.reset();
    EXPECT_TRUE(log.waitFor("Read cancelled: the connection was closed"));
    EXPECT_FALSE(log.contains("Read error"));
}

// ---------------------------------------------------------------------------------------

struct RestrictionCase
{
    const char* name;
    // Runs after `start()`, before the sender announces.
    std::function<void(AirplayServer&)> beforeTheSenderComes;
    // Runs once the session exists, with the sender's DACP-ID, 0xA1, the short form of
    // "00000000000000A1".
    std::function<void(AirplayServer&, DacpId)> afterwards;
    // Whether the session is expected to be restricted at the end.
    bool restricted;
};

// Prints only the case name in test output.
void PrintTo(const RestrictionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerRestriction : public AirplayServerTest, public testing::WithParamInterface<RestrictionCase>
{
};

TEST_P(ServerRestriction, FollowsTheSettingAtCreationAndTheUsersDecisions)
{
    const auto& c = GetParam();
    server->start();
    if (c.beforeTheSenderComes)
        c.beforeTheSenderComes(*server);
    ASSERT_TRUE(announce(sender("00000000000000A1")));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 1; }, 5s));
    if (c.afterwards)
        c.afterwards(*server, DacpId { 0xA1 });
    EXPECT_EQ(session(0)->isAccessRestricted(), c.restricted);
}

// The cases show that restriction is fixed when a session is created: toggling the setting later
// leaves existing sessions as they were, and only allowing that sender's own DACP-ID lifts it.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerRestriction,
    testing::Values(
        RestrictionCase { "onAtCreation", {}, {}, true },
        RestrictionCase { "offAtCreation", [](AirplayServer& s) { s.setRestrictedAccessActive(false); }, {}, false },
        RestrictionCase { "allowed", {}, [](AirplayServer& s, DacpId id) { s.allowAirplayClientSession(id); }, false },
        RestrictionCase { "allowingAnotherSenderChangesNothing", {},
                          [](AirplayServer& s, DacpId) { s.allowAirplayClientSession(DacpId { 0xB2 }); }, true },
        RestrictionCase { "turningItOnLaterKeepsTheSessionAllowed",
                          [](AirplayServer& s) { s.setRestrictedAccessActive(false); },
                          [](AirplayServer& s, DacpId) { s.setRestrictedAccessActive(true); }, false },
        RestrictionCase { "turningItOffLaterKeepsItRestricted", {},
                          [](AirplayServer& s, DacpId) { s.setRestrictedAccessActive(false); }, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AirplayServerTest, DenyTakesTheSessionOutOfTheMixBeforeTellingAndAReturningSenderIsRestrictedAgain)
{
    // Prepared so `getNextAudioBlock` can be called inside the removal callback.
    server->prepareToPlay(512, 44'100.0);
    server->start();
    ASSERT_TRUE(announce(sender("00000000000000A1")));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 1; }, 5s));
    auto* denied = session(0);
    denied->setVolume(0.0);
    // Allowed first, so the later check shows the allowance does not survive removal.
    server->allowAirplayClientSession(DacpId { 0xA1 });

    RecordingServerSubscriber subscriber;
    subscriber.subscription = server->subscribe(&subscriber);
    bool pulledAfterRemoval = false;
    // Pulls a block while the removal is being told. Any non-zero sample would mean the session
    // was still mixed at that moment.
    subscriber.onRemoved = [&](IAirplayClient&) {
        // If the session were still mixed, its (unprepared-rate) stream would be pulled here.
        juce::AudioBuffer<float> block(2, 512);
        server->getNextAudioBlock(juce::AudioSourceChannelInfo(block));
        pulledAfterRemoval = block.getMagnitude(0, 512) > 0.0f;
    };
    // Removal is told last and leaves no session.
    server->removeAirplayClientSession(DacpId { 0xA1 });
    EXPECT_EQ(subscriber.events.back(), "removed a1");
    EXPECT_FALSE(pulledAfterRemoval);
    EXPECT_EQ(server->getNumSessions(), 0u);

    // The same sender reconnects and is restricted again: the earlier allowance is gone.
    senders.clear();
    ASSERT_TRUE(announce(sender("00000000000000A1")));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 1; }, 5s));
    EXPECT_TRUE(session(0)->isAccessRestricted());
}

TEST_F(AirplayServerTest, ASenderWhoseDacpServiceDisappearsIsRemoved)
{
    server->start();
    ASSERT_TRUE(announce(sender("00000000000000A1")));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 1; }, 5s));

    // Only name, type and domain are set for the removed service; the session is removed and the
    // removal logged.
    dnssd::ServiceDescription gone;
    gone.name = "iTunes_Ctrl_00000000000000A1";
    gone.type = "_dacp._tcp.";
    gone.domain = "local.";
    controller->onServiceRemovedAsync(gone);
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == 0; }, 5s));
    EXPECT_TRUE(log.contains("DACP client with DACP-ID \"a1\" removed"));
}
} // namespace

namespace
{
/** Waits for a session's progress to reach a timestamp: everything the sender streamed
    before that sync packet has then been queued. */
class ProgressWatcher : public IAirplayClientSubscriber
{
public:
    // Keeps the latest progress position; -1 until the first notification.
    void onProgressChanged(IAirplayClient&, const IAirplayClient::Progress& p) override { current = p.current; }
    double current = -1.0;
};

TEST_F(AirplayServerTest, ThreeSendersAtOnceMixWithTheirVolumesMuteAndSolo)
{
    constexpr int blockFrames = 512;
    server->prepareToPlay(blockFrames, 44'100.0);
    server->setRestrictedAccessActive(false);
    server->start();

    struct Stream
    {
        const char* dacpId;
        // A SET_PARAMETER body with the sender's volume in dB: 0, -6 and -20 for the three
        // streams.
        const char* volume;
        // Far-apart first timestamps give each stream a different signal, so their sum can be
        // checked.
        std::uint32_t firstTimestamp;
        ScriptedSender* sender = nullptr;
        AirplayClientSession* session = nullptr;
        ProgressWatcher watcher;
    };
    std::array<Stream, 3> streams { { { "00000000000000A1", "volume: 0.000000\r\n", 1'000, nullptr, nullptr, {} },
                                      { "00000000000000B2", "volume: -6.000000\r\n", 300'000, nullptr, nullptr, {} },
                                      { "00000000000000C3", "volume: -20.000000\r\n", 900'000, nullptr, nullptr, {} } } };
    // 130 packets of 352 frames, 45,760 frames per stream, cover all 38 blocks pulled below
    // (19,456 frames).
    constexpr int packets = 130;
    for (size_t i = 0; i < streams.size(); ++i)
    {
        auto& s = streams[i];
        s.sender = &connect(sender(s.dacpId));
        ASSERT_EQ(status(s.sender->announce()), 200);
        ASSERT_EQ(status(s.sender->setup()), 200);
        ASSERT_EQ(status(s.sender->record()), 200);
        ASSERT_EQ(status(s.sender->setParameter("text/parameters", s.volume)), 200);
        ASSERT_EQ(status(s.sender->setParameter("text/parameters", "progress: 0/0/4000000000\r\n")), 200);
        // Sessions come one per sender in order, so `session(i)` is this sender's.
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return server->getNumSessions() == i + 1; }, 5s));
        s.session = session(i);
        s.watcher.subscription = s.session->subscribe(&s.watcher);
    }
    for (auto& s : streams)
    {
        // The port is taken from the session's RTP receiver.
        const auto port = s.session->getOrCreateRtpReceiver()->getPort();
        s.sender->streamAudio(port, s.firstTimestamp, packets, 200us);
        // The sync follows the audio; the next loop waits until each watcher reports
        // `firstTimestamp + 1`.
        s.sender->sendSync(port, s.firstTimestamp + 1);
    }
    for (auto& s : streams)
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return s.watcher.current == s.firstTimestamp + 1; }, 10s));

    // The muted sender is silent from its first block; the others rise over 4,410 frames.
    streams[2].session->setMute(true);
    std::array<std::vector<std::int16_t>, 3> signals;
    for (size_t i = 0; i < streams.size(); ++i)
        signals[i] = tandrel::test::makeSignal(streams[i].firstTimestamp, (size_t) packets * 352);
    // Expected gains: full for 0 dB, `gainFromDecibels(-6.0)` for b2, and 0 for the muted c3.
    const std::array<float, 3> gains { 1.0f, AirplayClientSession::gainFromDecibels(-6.0), 0.0f };

    juce::AudioBuffer<float> block(2, blockFrames);
    size_t frame = 0;
    // Each block is cleared, pulled and compared sample by sample against the gain-weighted sum of
    // the streams marked heard, within 1e-5. `frame` counts across every block pulled, so the
    // expected index follows the signals, which all begin at output frame 0.
    auto pullAndCompare = [&](int blocks, const std::array<bool, 3>& heard) {
        for (int b = 0; b < blocks; ++b, frame += blockFrames)
        {
            block.clear();
            server->getNextAudioBlock(juce::AudioSourceChannelInfo(block));
            for (int i = 0; i < blockFrames; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    float expected = 0.0f;
                    for (size_t s = 0; s < 3; ++s)
                        if (heard[s])
                            expected += gains[s] * signals[s][2 * (frame + (size_t) i) + (size_t) ch] / 32768.0f;
                    ASSERT_NEAR(block.getSample(ch, i), expected, 1e-5f) << "frame " << frame + (size_t) i;
                }
        }
    };

    // 9 blocks (4,608 frames) cover the ramps up; then the sum of what is heard.
    for (int b = 0; b < 9; ++b, frame += blockFrames)
        server->getNextAudioBlock(juce::AudioSourceChannelInfo(block));
    // After the ramps, a1 and b2 are heard at full gain and c3 not at all.
    pullAndCompare(10, { true, true, false });

    // Solo on a1: after nine more blocks of ramp, only a1 remains.
    streams[0].session->setSolo(true); // the other two ramp down
    for (int b = 0; b < 9; ++b, frame += blockFrames)
        server->getNextAudioBlock(juce::AudioSourceChannelInfo(block));
    pullAndCompare(10, { true, false, false });

#ifdef TANDREL_COUNT_ALLOCATIONS
    // The audio thread's path allocates nothing, at the native rate and resampling.
    for (const auto rate : { 44'100.0, 48'000.0 })
    {
        // Re-preparing at each rate, then one unchecked block, lets buffers be sized. The next 20
        // blocks must allocate nothing, and the counter is reset before the other rate.
        server->prepareToPlay(blockFrames, rate);
        server->getNextAudioBlock(juce::AudioSourceChannelInfo(block)); // the first block may size buffers
        countingAllocations = true;
        for (int b = 0; b < 20; ++b)
            server->getNextAudioBlock(juce::AudioSourceChannelInfo(block));
        countingAllocations = false;
        EXPECT_EQ(allocationsCounted, 0) << rate;
        allocationsCounted = 0;
    }
#endif
}
} // namespace

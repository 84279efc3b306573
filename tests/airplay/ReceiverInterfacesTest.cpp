// test-labels: unit asan

#include "airplay/IAirplayClientSubscriber.h"
#include "airplay/IAirplayServerSubscriber.h"
#include "support/FakeAirplayServer.h"
#include "support/ScenarioTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using tandrel::test::FakeAirplayClient;
using tandrel::test::FakeAirplayServer;
using tandrel::test::Scenario;
using tandrel::test::ScenarioTest;
using tandrel::test::scenarioName;
using Log = tandrel::test::EventLog;

// Logs bools as words so that the expected lines read as text.
std::string flag(bool value)
{
    return value ? "true" : "false";
}

/** Records every client event as one line. */
struct ClientRecorder : IAirplayClientSubscriber
{
    // Only a reference is kept, so the log must outlive the recorder.
    explicit ClientRecorder(Log& l) : log(l) {}

    /** Subscribes the way views do: the handle, and the client when the handle is live. */
    void subscribeTo(IAirplayClient& c)
    {
        // The new handle replaces any earlier one, which releases that earlier subscription;
        // ObserverOfAnotherClientKeepsItsClient relies on this.
        subscription = c.subscribe(this);
        // An empty handle leaves client as it was, so a refused subscribe does not point the
        // recorder at a client it is not subscribed to.
        if (! subscription.isEmpty())
            client = &c;
    }

    // Each override writes a single line through add, prefixed with the client's id.
    void onSubscribed(IAirplayClient& c) override { add(c, "onSubscribed"); }
    void onConnectionAnnounced(IAirplayClient& c) override { add(c, "onConnectionAnnounced"); }
    void onVolumeChanged(IAirplayClient& c, double dB) override
    {
        // Volume is logged with one decimal, so -10 reads "-10.0".
        add(c, "onVolumeChanged " + juce::String(dB, 1).toStdString());
    }
    void onAlbumArtReceived(IAirplayClient& c, const juce::Image& image) override
    {
        // Only the width is logged: enough to tell a 4-pixel test image apart from the rest.
        add(c, "onAlbumArtReceived " + std::to_string(image.getWidth()));
    }
    void onAlbumArtRemoved(IAirplayClient& c) override { add(c, "onAlbumArtRemoved"); }
    void onDaapChanged(IAirplayClient& c, const DaapResponse& daap) override
    {
        add(c, "onDaapChanged " + daap.itemName.toStdString());
    }
    void onTransportStateChanged(IAirplayClient& c, bool playing) override
    {
        add(c, "onTransportStateChanged " + flag(playing));
    }
    void onProgressChanged(IAirplayClient& c, const IAirplayClient::Progress& p) override
    {
        // Progress is logged as start/current/end truncated to int, so { 10, 20, 30 } reads
        // "10/20/30".
        add(c, "onProgressChanged " + std::to_string((int) p.start) + "/" + std::to_string((int) p.current) + "/"
                   + std::to_string((int) p.end));
    }
    void onSoloActiveStateChanged(IAirplayClient& c, bool active) override
    {
        add(c, "onSoloActiveStateChanged " + flag(active));
    }
    void onAccessRestrictedChanged(IAirplayClient& c, bool restricted) override
    {
        add(c, "onAccessRestrictedChanged " + flag(restricted));
    }

    // The id prefix is its lower-case hex text, so DacpId(0xab) logs as "ab ...".
    void add(IAirplayClient& c, const std::string& line) { log.push_back(c.getDacpId().toString() + " " + line); }

    Log& log;
};

/** Records every server event as one line; `onRemoved` runs after a removal is logged. */
struct ServerRecorder : IAirplayServerSubscriber
{
    explicit ServerRecorder(Log& l) : log(l) {}

    void onClientAdded(IAirplayClient& c) override { log.push_back("onClientAdded " + c.getDacpId().toString()); }
    void onClientRemoved(IAirplayClient& c) override
    {
        // The line is written before onRemoved runs, so anything the hook does is logged after it.
        log.push_back("onClientRemoved " + c.getDacpId().toString());
        // The hook lets a scenario destroy a client observer from inside the removal notification,
        // as a client list would do to its row.
        if (onRemoved)
            onRemoved(c);
    }
    void onConnectionRefused(const juce::String& message) override
    {
        log.push_back("onConnectionRefused " + message.toStdString());
    }
    void onAirplayNameChanged(const juce::String& name) override
    {
        log.push_back("onAirplayNameChanged " + name.toStdString());
    }
    void onExclusiveSoloActiveChanged(bool active) override
    {
        log.push_back("onExclusiveSoloActiveChanged " + flag(active));
    }
    void onRestrictedAccessActiveChanged(bool active) override
    {
        log.push_back("onRestrictedAccessActiveChanged " + flag(active));
    }

    Log& log;
    std::function<void(IAirplayClient&)> onRemoved;
};

// Each scenario's run builds its own objects and returns the log it gathered, compared line for
// line with the expected one.
TEST_P(ScenarioTest, RunsAsExpected)
{
    EXPECT_EQ(GetParam().run(), GetParam().expected);
}

// Summarises the two fields every client subscriber carries: whether it still points at a client
// and whether its handle is live.
std::string state(const IAirplayClientSubscriber& s)
{
    return std::string(s.client == nullptr ? "no client" : "client") + ", "
           + (s.subscription.isEmpty() ? "empty" : "live");
}

// Either side of a subscription may go first; under ASan a touch of the dead side fails.
INSTANTIATE_TEST_SUITE_P(
    ReleaseProtocol, ScenarioTest,
    testing::Values(
        Scenario { "ClientGoesFirst",
                   [] {
                       Log log;
                       auto observer = std::make_unique<ClientRecorder>(log);
                       FakeAirplayServer server;
                       observer->subscribeTo(server.connectClient(DacpId(1)));
                       // Drops the replay that subscribing produced, leaving only what the removal
                       // causes.
                       log.clear();
                       server.removeAirplayClientSession(DacpId(1));
                       // Removing the session is expected to clear the client and empty the
                       // handle, so resetting the observer afterwards has nothing to release.
                       log.push_back(state(*observer));
                       observer.reset(); // calls nothing
                       return log;
                   },
                   { "no client, empty" } },
        Scenario { "ClientObserverGoesFirst",
                   [] {
                       Log log;
                       FakeAirplayServer server;
                       auto& client = server.connectClient(DacpId(1));
                       // Declared before the inner scope so that it outlives gone; only kept
                       // should still hear the volume.
                       ClientRecorder kept(log);
                       {
                           ClientRecorder gone(log);
                           gone.subscribeTo(client);
                           kept.subscribeTo(client);
                       }
                       // Clearing after gone's destruction shows its release unsubscribed it: a
                       // call into the dead recorder would add a second line or fail under ASan.
                       log.clear();
                       client.reportVolume(-10.0);
                       return log;
                   },
                   { "1 onVolumeChanged -10.0" } },
        Scenario { "ServerGoesFirst",
                   [] {
                       Log log;
                       // Both recorders are declared before the server, so they outlive it and can
                       // be inspected after its scope ends.
                       ServerRecorder serverObserver(log);
                       ClientRecorder clientObserver(log);
                       {
                           FakeAirplayServer server;
                           clientObserver.subscribeTo(server.connectClient(DacpId(2)));
                           serverObserver.subscription = server.subscribe(&serverObserver);
                           log.clear();
                       }
                       // Destroying the server is expected to empty the server handle and detach
                       // the client observer from the client the server owned.
                       log.push_back(serverObserver.subscription.isEmpty() ? "server empty" : "server live");
                       log.push_back(state(clientObserver));
                       return log;
                   },
                   { "server empty", "no client, empty" } },
        Scenario { "ServerObserverGoesFirst",
                   [] {
                       Log log;
                       FakeAirplayServer server;
                       {
                           ServerRecorder gone(log);
                           // The recorder dies at the end of this scope; the later client and name
                           // changes must not reach it, so the expected log is empty.
                           gone.subscription = server.subscribe(&gone);
                       }
                       log.clear();
                       server.connectClient(DacpId(3));
                       server.setAirplayName("Kitchen");
                       return log;
                   },
                   {} },
        Scenario { "RowDestroyedWhenItsClientIsRemoved",
                   [] {
                       // The client list destroys a row (a client observer) when it hears of
                       // the removal; the client goes afterwards.
                       Log log;
                       FakeAirplayServer server;
                       ServerRecorder list(log);
                       auto row = std::make_unique<ClientRecorder>(log);
                       row->subscribeTo(server.connectClient(DacpId(4)));
                       list.subscription = server.subscribe(&list);
                       // Destroys the row from inside the removal notification, while the server
                       // is still in the middle of removing the client it observes.
                       list.onRemoved = [&row](IAirplayClient&) { row.reset(); };
                       log.clear();
                       server.removeAirplayClientSession(DacpId(4));
                       // The expected log holds only the server's line: the row, destroyed before
                       // the client went, logs nothing, and the session is gone afterwards.
                       log.push_back(server.findClient(DacpId(4)) == nullptr ? "gone" : "still there");
                       return log;
                   },
                   { "onClientRemoved 4", "gone" } },
        Scenario { "ObserverOfAnotherClientKeepsItsClient",
                   [] {
                       Log log;
                       FakeAirplayServer server;
                       ClientRecorder observer(log);
                       auto& first = server.connectClient(DacpId(5));
                       observer.subscribeTo(first);
                       observer.subscribeTo(server.connectClient(DacpId(6))); // releases the first
                       // Client 5 is removed after the observer moved to client 6, so the removal
                       // must leave its state alone: live, pointing at 6.
                       server.removeAirplayClientSession(DacpId(5));
                       log.clear();
                       log.push_back(state(observer));
                       log.push_back(observer.client->getDacpId().toString());
                       return log;
                   },
                   { "client, live", "6" } }),
    scenarioName);

INSTANTIATE_TEST_SUITE_P(
    Replay, ScenarioTest,
    testing::Values(
        Scenario { "ClientReplaysItsStateAfterOnSubscribed",
                   [] {
                       Log log;
                       FakeAirplayServer server;
                       // Set before the client connects, so the replayed access line reads false
                       // instead of the default true.
                       server.setRestrictedAccessActive(false);
                       auto& client = server.connectClient(DacpId(0xab));
                       client.reportProgress({ 10, 20, 30 });
                       client.reportVolume(-10.0);
                       DaapResponse daap;
                       daap.itemName = "Song";
                       client.reportDaap(daap);
                       client.setSolo(true);
                       client.reportTransportState(IAirplayClient::TransportState::Playing);
                       client.reportAlbumArt(juce::Image(juce::Image::RGB, 4, 4, true));
                       // Subscribing after all the state is set shows the replay order:
                       // onSubscribed first, then progress, volume, DAAP, solo, access, transport
                       // and album art.
                       ClientRecorder observer(log);
                       observer.subscribeTo(client);
                       return log;
                   },
                   { "ab onSubscribed", "ab onProgressChanged 10/20/30", "ab onVolumeChanged -10.0",
                     "ab onDaapChanged Song", "ab onSoloActiveStateChanged true",
                     "ab onAccessRestrictedChanged false", "ab onTransportStateChanged true",
                     "ab onAlbumArtReceived 4" } },
        Scenario { "PausedSilentClientWithoutArtReplaysLess",
                   [] {
                       Log log;
                       FakeAirplayServer server;
                       auto& client = server.connectClient(DacpId(1));
                       client.reportTransportState(IAirplayClient::TransportState::Playing);
                       // Ending paused with empty art gives a replay with no transport or art
                       // lines; the rest replays defaults: progress 0/0/0, volume -30.0, an empty
                       // item name, solo off, access restricted.
                       client.reportTransportState(IAirplayClient::TransportState::Paused);
                       client.reportAlbumArt({});
                       ClientRecorder observer(log);
                       observer.subscribeTo(client);
                       return log;
                   },
                   { "1 onSubscribed", "1 onProgressChanged 0/0/0", "1 onVolumeChanged -30.0", "1 onDaapChanged ",
                     "1 onSoloActiveStateChanged false", "1 onAccessRestrictedChanged true" } },
        Scenario { "ClientWithoutIdentifierOnlyConfirms",
                   [] {
                       Log log;
                       SharedSoloState solo;
                       // Built directly rather than through the server, with a solo state of its
                       // own; a client with the default id is expected to confirm the subscription
                       // and replay nothing else.
                       FakeAirplayClient client(DacpId(), solo);
                       ClientRecorder observer(log);
                       observer.subscribeTo(client);
                       return log;
                   },
                   { "0 onSubscribed" } },
        Scenario { "SecondClientSubscribeIsEmptyWithoutReplay",
                   [] {
                       Log log;
                       FakeAirplayServer server;
                       auto& client = server.connectClient(DacpId(1));
                       ClientRecorder observer(log);
                       observer.subscribeTo(client);
                       log.clear();
                       // Subscribing the same observer again is expected to yield an empty handle
                       // and no replay lines.
                       auto second = client.subscribe(&observer);
                       log.push_back(second.isEmpty() ? "empty" : "live");
                       // Resetting the empty handle must not drop the first subscription: the
                       // announce below still reaches the observer.
                       second.reset(); // removes nothing
                       client.announce();
                       // A null subscriber is expected to get an empty handle.
                       log.push_back(client.subscribe(nullptr).isEmpty() ? "null empty" : "null live");
                       return log;
                   },
                   { "empty", "1 onConnectionAnnounced", "null empty" } },
        Scenario { "ServerReplaysClientsThenSettings",
                   [] {
                       Log log;
                       FakeAirplayServer server;
                       server.connectClient(DacpId(1));
                       server.connectClient(DacpId(2));
                       // Connecting an id that is already there is not a second client: the replay
                       // lists id 1 once.
                       server.connectClient(DacpId(1)); // the same client again
                       server.setExclusiveSoloActive(false);
                       ServerRecorder observer(log);
                       // Existing clients replay first, in connection order, then the name (the
                       // default here), exclusive solo and restricted access.
                       observer.subscription = server.subscribe(&observer);
                       log.push_back(server.subscribe(&observer).isEmpty() ? "second empty" : "second live");
                       return log;
                   },
                   { "onClientAdded 1", "onClientAdded 2", "onAirplayNameChanged Tandrel",
                     "onExclusiveSoloActiveChanged false", "onRestrictedAccessActiveChanged true",
                     "second empty" } },
        Scenario { "ObserverThatOverridesNothingTakesEveryCall",
                   [] {
                       FakeAirplayServer server;
                       // Base subscribers used as they are: every call, from announce to removal,
                       // goes to the default implementations and must be accepted without effect.
                       IAirplayServerSubscriber serverObserver;
                       serverObserver.subscription = server.subscribe(&serverObserver);
                       IAirplayClientSubscriber clientObserver;
                       auto& client = server.connectClient(DacpId(7));
                       clientObserver.subscription = client.subscribe(&clientObserver);
                       client.announce();
                       client.reportVolume(-3.0);
                       client.reportAlbumArt(juce::Image(juce::Image::ARGB, 1, 1, true));
                       client.reportAlbumArt({});
                       client.reportDaap({});
                       client.reportTransportState(IAirplayClient::TransportState::Playing);
                       client.reportProgress({ 1, 2, 3 });
                       client.setSolo(true);
                       client.setAccessRestricted(false);
                       server.refuseConnection("busy");
                       server.setAirplayName("Other");
                       server.setExclusiveSoloActive(false);
                       server.setRestrictedAccessActive(false);
                       server.removeAirplayClientSession(DacpId(7));
                       // Removal is expected to release the client subscription even for an
                       // observer that overrides nothing.
                       return Log { clientObserver.subscription.isEmpty() ? "released" : "live" };
                   },
                   { "released" } }),
    scenarioName);

TEST(FakeAirplayServer, SettingsNotifyAsTheServerDoes)
{
    Log log;
    FakeAirplayServer server;
    ServerRecorder observer(log);
    observer.subscription = server.subscribe(&observer);
    log.clear();

    server.setAirplayName("Kitchen");
    // Name and exclusive-solo changes notify only when the value changes; the unchanged true shows
    // that exclusive solo starts active.
    server.setAirplayName("Kitchen"); // unchanged: nothing
    // An empty name is logged as the default name, not as an empty string.
    server.setAirplayName("");        // the default name
    server.setExclusiveSoloActive(true); // unchanged: nothing
    server.setExclusiveSoloActive(false);
    server.setRestrictedAccessActive(true); // always told
    server.refuseConnection("Too many senders");

    EXPECT_EQ(log, (Log { "onAirplayNameChanged Kitchen", "onAirplayNameChanged Tandrel",
                          "onExclusiveSoloActiveChanged false", "onRestrictedAccessActiveChanged true",
                          "onConnectionRefused Too many senders" }));
}

TEST(FakeAirplayServer, AllowAndDenyReachTheClientAndItsObservers)
{
    Log log;
    FakeAirplayServer server;
    auto& client = server.connectClient(DacpId(9));
    // A newly connected client starts restricted.
    EXPECT_TRUE(client.isAccessRestricted());
    ClientRecorder row(log);
    row.subscribeTo(client);
    log.clear();

    server.allowAirplayClientSession(DacpId(9));
    // An unknown id is ignored: no event and no command.
    server.allowAirplayClientSession(DacpId(10)); // no such client
    EXPECT_FALSE(client.isAccessRestricted());
    EXPECT_EQ(log, (Log { "9 onAccessRestrictedChanged false" }));
    // Allowing both reaches the client as a command and notifies its observer, once each.
    EXPECT_EQ(client.commands, (std::vector<std::string> { "setAccessRestricted false" }));
}

TEST(FakeAirplayServer, ClientsShareTheServersExclusiveSolo)
{
    Log log;
    FakeAirplayServer server;
    auto& a = server.connectClient(DacpId(1));
    auto& b = server.connectClient(DacpId(2));
    ClientRecorder rowA(log), rowB(log);
    rowA.subscribeTo(a);
    rowB.subscribeTo(b);
    log.clear();

    // Solo is exclusive across the server's clients: when b takes it, a is switched off, which is
    // logged after b's own change.
    a.setSolo(true);
    b.setSolo(true);

    EXPECT_EQ(log, (Log { "1 onSoloActiveStateChanged true", "2 onSoloActiveStateChanged true",
                          "1 onSoloActiveStateChanged false" }));
}
} // namespace

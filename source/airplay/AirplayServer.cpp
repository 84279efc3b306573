/*
 * Accepts RTSP connections from AirPlay senders, advertises the receiver over DNS-SD as
 * "<MAC>@<name>", and mixes the audio of every started sender session as an input of a
 * juce::MixerAudioSource. A new socket is held in `pendingConnections` until it reports a DACP-ID.
 * `decideDacpId` then either refuses it or moves it into the AirplayClientSession for that ID,
 * creating the session if needed within the per-peer, total and per-session limits. The pending
 * map, `unstreamedConnections`, `peersAtPendingCap` and the eviction-log flag are shared with the
 * listener and budget threads, so they are only touched under `pendingConnectionsLock`. Every
 * connection object is destroyed through `destroyLater`, on the message thread. When places run
 * out, connections and sessions that have not streamed are the first to give way, through the
 * shared ConnectionBudget or `makeRoomForNewSender`.
 */
#include "airplay/AirplayServer.h"

#include "discovery/BackgroundAdvertiser.h"
#include "network/IpAddress.h"
#include "network/MessageThreadGate.h"
#include "network/PeerLogSummary.h"
#include "network/SharedIoContext.h"
#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LogText.h"

#include <asio/version.hpp>

#include <algorithm>
#include <tuple>
#include <utility>

// Delegates with default Settings, so the advertiser, the DACP browser controller and the budget
// all fall back to their shared or default instances.
AirplayServer::AirplayServer() : AirplayServer(Settings {})
{
}

// A null advertiser, controller or budget in the settings is replaced here, so every member below
// can be used without a null check.
AirplayServer::AirplayServer(Settings settings)
    : tcpListener(getSharedIoContext().ioContext, std::chrono::milliseconds(250),
                  settings.connectionSettings.tcpLimits.budget),
      advertiser(settings.advertiser != nullptr ? std::move(settings.advertiser)
                                                : std::make_unique<dnssd::BackgroundAdvertiser>()),
      connectionSettings(std::move(settings.connectionSettings)),
      maxPendingConnections(settings.maxPendingConnections),
      maxPendingConnectionsPerPeer(settings.maxPendingConnectionsPerPeer),
      maxSessions(settings.maxSessions),
      maxSessionsPerPeer(settings.maxSessionsPerPeer),
      maxConnectionsPerSession(settings.maxConnectionsPerSession),
      idleSessionGracePeriod(settings.idleSessionGracePeriod),
      unstreamedSessionHold(settings.unstreamedSessionHold),
      advertisementRenewalInterval(settings.advertisementRenewalInterval),
      bonjourCheckTimeout(settings.bonjourCheckTimeout),
      dacpBrowserController(settings.dacpBrowserController != nullptr ? std::move(settings.dacpBrowserController)
                                                                      : DacpBrowserController::getSharedInstance()),
      budget(connectionSettings.tcpLimits.budget != nullptr ? connectionSettings.tcpLimits.budget
                                                            : ConnectionBudget::process())
{
    // Every receiver that shares the budget makes room among the connections of all.
    offerSourceKey = budget->addOfferSource(
        [this](std::vector<ConnectionBudget::Offer>& offers) { offerConnections(offers, false); });
    // The subscription is how `onDacpClientRemoved` learns that a sender's DACP service went away.
    dacpSubscription = dacpBrowserController->subscribe(this);
    // The sweep both expires idle sessions and lets the per-peer log summary flush whatever it has
    // held back.
    idleSessionSweep.onTick = [this] {
        removeIdleSessions();
        PeerLogSummary::process().summariseIfDue();
    };
    // The advertiser answers from a thread of its own; the server's state is not touched there.
    advertiser->setOutcomeCallback([](const dnssd::IAdvertiser::Outcome& outcome) {
        // Only failures are logged; a successful outcome is dropped.
        if (outcome.error.hasError())
            LOG_ERROR("Error: {}", outcome.error.text());
    });
    // Splits the packed ASIO_VERSION macro into major, minor and patch.
    LOG_INFO("ASIO Version: {}.{}.{}", ASIO_VERSION / 100000, ASIO_VERSION / 100 % 1000, ASIO_VERSION % 100);
    LOG_INFO("ASIO is using epoll");
}

// Teardown order matters. The budget must stop calling `offerConnections`, timers and the listener
// must stop adding work, and the mixer must drop its inputs, all before any connection or session
// is destroyed.
AirplayServer::~AirplayServer()
{
    // Removed first, because another receiver sharing the budget could otherwise call back into
    // this half-destroyed server.
    budget->removeOfferSource(offerSourceKey);
    stopTimer();
    idleSessionSweep.stopTimer();
    // No network thread files another connection from here on.
    tcpListener.stop();
    // Ends each subscriber's subscription while the list still exists, so none later unsubscribes
    // from a destroyed server.
    subscribers.call([](IAirplayServerSubscriber& subscriber) { subscriber.subscription.reset(); });
    // The mixer stops pulling from the sessions before they are freed below.
    removeAllInputs();

    {
        std::lock_guard lock(pendingConnectionsLock);
        // Held under the lock because a network thread may still be running one of the budget's
        // offer callbacks.
        pendingConnections.clear();
    }
    // Destroys the sessions one at a time, newest first.
    while (!sessions.empty())
        sessions.pop_back();
    dacpSubscription.reset();
    advertiser->stop();
}

// Null and duplicate subscribers get an empty subscription. A new subscriber first receives the
// current state (every session, the name, exclusive solo and restricted access), then is added.
ScopedSubscription AirplayServer::subscribe(IAirplayServerSubscriber* subscriber)
{
    if (subscriber == nullptr || subscribers.contains(subscriber))
        return {};
    for (auto& session : sessions)
        subscriber->onClientAdded(*session);
    subscriber->onAirplayNameChanged(airplayName);
    subscriber->onExclusiveSoloActiveChanged(soloState.isExclusive());
    subscriber->onRestrictedAccessActiveChanged(restrictedAccessActive);
    return subscribers.add(subscriber);
}

// Lifts the restriction on the session with that DACP-ID; does nothing when there is none.
void AirplayServer::allowAirplayClientSession(DacpId id)
{
    for (auto& session : sessions)
        if (session->getDacpId() == id)
            session->setAccessRestricted(false);
}

// An empty name means the default name. A name too long to advertise is rejected, and subscribers
// are told the kept name again, so anything showing the rejected text returns to it.
void AirplayServer::setAirplayName(const juce::String& name)
{
    if (name == airplayName)
        return;
    const auto newName = name.isEmpty() ? juce::String(defaultAirplayName) : name;
    // The limit is counted in UTF-8 bytes, so a name with multi-byte characters hits it sooner
    // than its character count suggests.
    if ((int) newName.getNumBytesAsUTF8() > maxAirplayNameBytes)
    {
        // Such an instance name cannot be advertised; senders would never see the receiver.
        LOG_ERROR("The network name \"{}\" is longer than {} bytes; keeping \"{}\"", newName, maxAirplayNameBytes,
                  airplayName);
        subscribers.call([this](IAirplayServerSubscriber& s) { s.onAirplayNameChanged(airplayName); });
        return;
    }
    airplayName = newName;
    subscribers.call([this](IAirplayServerSubscriber& s) { s.onAirplayNameChanged(airplayName); });
    // Re-advertises under the new instance name; this returns quietly while the listener is
    // unbound.
    updateAdvertisement();
}

// Subscribers hear only when `setExclusive` reports an actual change.
void AirplayServer::setExclusiveSoloActive(bool active)
{
    if (soloState.setExclusive(active))
        subscribers.call([active](IAirplayServerSubscriber& s) { s.onExclusiveSoloActiveChanged(active); });
}

// Only sessions created afterwards take this value (see `decideDacpId`); existing sessions keep
// their own flag.
void AirplayServer::setRestrictedAccessActive(bool active)
{
    restrictedAccessActive = active;
    subscribers.call([active](IAirplayServerSubscriber& s) { s.onRestrictedAccessActiveChanged(active); });
}

// Asks whether the DNS-SD daemon answers within `bonjourCheckTimeout`.
bool AirplayServer::isBonjourServiceRunning()
{
    return dnssd::isDaemonRunning(bonjourCheckTimeout);
}

// A repeated call only warns. A failed bind leaves `running` false, so calling again retries with
// a fresh random MAC address.
void AirplayServer::start()
{
    if (running)
    {
        LOG_WARN("AirPlay server already running");
        return;
    }

    // Each start advertises under a newly drawn six-byte MAC address, which also changes the
    // instance name.
    juce::Random random;
    std::uint8_t bytes[6];
    for (auto& byte : bytes)
        byte = (std::uint8_t) random.nextInt(255);
    macAddress = juce::MACAddress(bytes);
    if (macAddress.isNull())
    {
        LOG_ERROR("Warning. Generating random mac address failed");
        macAddress = juce::MACAddress("112233445566");
    }
    LOG_INFO("Use random MAC address: {}", macAddress.toString());

    tcpListener.onAccept = [this](asio::ip::tcp::socket socket) { acceptConnection(std::move(socket)); };
    // Runs when the shared budget is full. Room is made only for a newcomer that
    // `acceptConnection` would actually keep, since one past its host's pending cap gets closed
    // anyway. The result is left for `acceptConnection` in `admittedInPlaceOfAnother`.
    tcpListener.onBudgetFull = [this](const asio::ip::address& peer) {
        // Only for a newcomer that will be taken: one its host's share keeps out lets no one go.
        bool mayWait = false;
        {
            std::lock_guard lock(pendingConnectionsLock);
            // Locked because `pendingConnections` is also changed by network threads.
            mayWait = countPendingFrom(peer.to_string()) < maxPendingConnectionsPerPeer;
        }
        const auto letGo = mayWait ? budget->makeRoom() : std::nullopt;
        if (letGo)
            logConnectionLetGo(*letGo);
        return admittedInPlaceOfAnother = letGo.has_value();
    };
    tcpListener.startAcceptingAsync(0);
    const auto port = tcpListener.getPort();
    LOG_INFO("AirPlay server bound to port: {}", port);
    // A port of 0 means the listener did not bind.
    if (port == 0)
        return; // not running: a later start tries again

    running = true;
    updateAdvertisement();
    startTimer((int) advertisementRenewalInterval.count());
    // The sweep runs four times per grace period, held between 10 and 1000 ms. A 30000 ms grace
    // period gives 7500, clamped to 1000; a 20 ms one gives 5, raised to 10.
    idleSessionSweep.startTimer((int) std::clamp<std::int64_t>(idleSessionGracePeriod.count() / 4, 10, 1000));
}

// Renews the advertisement every `advertisementRenewalInterval` while running.
void AirplayServer::timerCallback()
{
    if (running)
        advertiser->renew();
}

// Stops listening and advertising only; existing sessions and pending connections stay as they
// are.
void AirplayServer::stop()
{
    if (!running)
    {
        LOG_WARN("AirPlay server not running");
        return;
    }
    running = false;
    stopTimer();
    idleSessionSweep.stopTimer();
    tcpListener.stop();
    advertiser->stop();
}

juce::String AirplayServer::getInstanceName() const
{
    // The MAC address in hex without separators, "@", then the network name.
    return macAddress.toString("") + "@" + airplayName;
}

// The same fixed TXT record is sent on every advertisement.
std::map<std::string, std::string> AirplayServer::makeTxtRecord()
{
    return { { "am", "Vntrl,1" }, { "ch", "2" },       { "cn", "0,1" },     { "da", "true" },
             { "ek", "1" },       { "et", "0,1" },     { "md", "0,1,2" },   { "pw", "false" },
             { "sm", "false" },   { "sr", "44100" },   { "ss", "16" },      { "sv", "false" },
             { "tp", "UDP" },     { "txtvers", "1" },  { "vn", "3" },       { "vs", "130.14" } };
}

// Does nothing until the listener has a port and a MAC address exists. A failed advertisement is
// only logged; the renewal timer keeps calling `renew`.
void AirplayServer::updateAdvertisement()
{
    const auto port = tcpListener.getPort();
    if (port == 0)
        return;
    if (macAddress.isNull())
    {
        LOG_ERROR("Invalid mac address");
        return;
    }
    LOG_INFO("Advertise AirplayServer with name: {}", airplayName);
    const auto name = getInstanceName().toStdString();
    const auto error = advertiser->advertise("_raop._tcp", name.c_str(), nullptr, port, makeTxtRecord());
    if (error.hasError())
        LOG_ERROR("Error: {}", error.text());
}

// Runs for each accepted socket. Any exception drops the socket, which closes as it goes out of
// scope.
void AirplayServer::acceptConnection(asio::ip::tcp::socket socket)
{
    try
    {
        // The listener calls one at a time, its room-making first.
        const auto inPlaceOfAnother = std::exchange(admittedInPlaceOfAnother, false);
        bool full = false;
        {
            asio::error_code ignored;
            // The remote address text is the key for every per-peer count; an endpoint error is
            // ignored.
            const auto peerAddress = withoutV4Mapping(socket.remote_endpoint(ignored).address());
            const auto peer = peerAddress.to_string();
            std::lock_guard lock(pendingConnectionsLock);
            const auto fromPeer = countPendingFrom(peer);
            // The per-peer pending cap comes before the total cap, so one host cannot take every
            // pending place.
            if (fromPeer >= maxPendingConnectionsPerPeer)
            {
                // Said once until one of that host's connections goes: a peer that reconnects
                // at once must not flood the log.
                if (peersAtPendingCap.insert(peer).second && PeerLogSummary::process().admit(peerAddress))
                    LOG_WARN("{} connections from {} have not announced yet; closing its new ones", fromPeer, peer);
                return; // the socket closes as it goes
            }
            full = pendingConnections.size() >= maxPendingConnections;
            // The eviction log is re-armed only when there is room and no eviction preceded this
            // socket, so one burst of evictions logs once.
            if (!full && !inPlaceOfAnother)
                pendingEvictionLogged = false;
        }
        // Hosts that fill every place with idle connections must not keep a sender out.
        if (full && !closeIdlestPendingConnection())
        {
            LOG_WARN("{} connections have not announced yet; closing a new one", maxPendingConnections);
            return;
        }

        auto connection = std::make_unique<RtspConnection>(std::move(socket), macAddress, connectionSettings);
        auto* raw = connection.get();
        // Each callback holds the server only weakly, so a callback that arrives after the server
        // is gone does nothing, or answers no.
        connection->onConnectionRefused = [server = self](RtspConnection* c, const juce::String& text) {
            // Already on the message thread (the connection posts it).
            auto* s = server.get();
            if (s == nullptr)
                return;
            // A refused connection leaves the pending map, and its refusal text goes to the
            // subscribers.
            destroyLater(s->takePending(c));
            s->subscribers.call([&text](IAirplayServerSubscriber& sub) { sub.onConnectionRefused(text); });
        };
        connection->onDacpIdReceived = [server = self](RtspConnection* c, DacpId id,
                                                       moodycamel::BlockingConcurrentQueue<bool>& answer) {
            if (auto* s = server.get())
                s->decideDacpId(c, id, answer);
            else
                answer.enqueue(false);
        };
        // A connection that goes before it announces is dropped at once.
        connection->onClosed = [server = self](RtspConnection* c) {
            // Once the connection belongs to a session, `takePending` finds nothing and
            // `destroyLater` ignores the null.
            if (auto* s = server.get())
                destroyLater(s->takePending(c));
        };
        {
            std::lock_guard lock(pendingConnectionsLock);
            // Stored before `start`, so any callback that `start` triggers finds the connection in
            // the map.
            pendingConnections.emplace(raw, std::move(connection));
        }
        raw->start();
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("Failed to create new RtspConnection: {}", e.what());
    }
}

// Callers must hold `pendingConnectionsLock`. Peers are compared as address text.
size_t AirplayServer::countPendingFrom(const std::string& peer) const
{
    const juce::String address(peer);
    return (size_t) std::count_if(pendingConnections.begin(), pendingConnections.end(),
                                  [&address](const auto& pending) { return pending.second->getRemoteAddress() == address; });
}

// Offers only pending connections. `letGoFirst` closes the one it ranks first, which is then
// logged.
bool AirplayServer::closeIdlestPendingConnection()
{
    std::vector<ConnectionBudget::Offer> offers;
    offerConnections(offers, true);
    const auto letGo = budget->letGoFirst(std::move(offers));
    if (letGo)
        logConnectionLetGo(*letGo);
    return letGo.has_value();
}

// Fills `offers` for the shared budget. Pending connections get rank 0 if they never sent a
// request, otherwise 1. When `pendingOnly` is false, connections of sessions that have not
// streamed follow with rank 2. Each offer carries its own closing callback.
void AirplayServer::offerConnections(std::vector<ConnectionBudget::Offer>& offers, bool pendingOnly)
{
    const auto addressOf = [](const juce::String& text) {
        asio::error_code ignored;
        return asio::ip::make_address(text.toStdString(), ignored);
    };
    std::lock_guard lock(pendingConnectionsLock);
    // Connections that never sent a request go first, then the one silent the longest: a
    // sender on its way in speaks at once.
    for (const auto& [raw, connection] : pendingConnections)
        offers.push_back({ addressOf(connection->getRemoteAddress()), connection->hasReceivedRequest() ? 1 : 0,
                           connection->getLastActivity(),
                           [this, raw = raw, uid = connection->getUid()] { return letGoOfPending(raw, uid); } });
    if (pendingOnly)
        return;

    // Then those of senders that have held their place longer than any sender takes to
    // start streaming, and streamed nothing.
    const auto now = std::chrono::steady_clock::now();
    for (const auto& held : unstreamedConnections)
    {
        // Skipped when the sender has streamed, is still within `unstreamedSessionHold`, or its
        // connection is already closed.
        if (held.streamed->load() || now - held.announcedAt < unstreamedSessionHold || !held.closer.isOpen())
            continue;
        offers.push_back({ held.peer, 2, held.announcedAt, [server = self, closer = held.closer, id = held.id] {
                              // The closer shuts the socket from whatever thread the budget runs
                              // on. Removing the session is posted to the message thread, and only
                              // after the close succeeded.
                              if (!closer.close())
                                  return false;
                              MessageThreadGate::post([server, id] {
                                  if (auto* s = server.get())
                                      s->letGoOfUnstreamedSession(id);
                              });
                              return true;
                          } });
    }
}

// Returns false when the connection has already left the pending map or was replaced by one with
// another uid.
bool AirplayServer::letGoOfPending(RtspConnection* connection, int uid)
{
    // The uid tells it from a newer connection made at the same address since it was offered.
    auto taken = takePending(connection, uid);
    if (taken == nullptr)
        return false;
    // Its place and descriptor are free now; the object goes on the message thread, as
    // every connection does.
    taken->close();
    destroyLater(std::move(taken));
    return true;
}

// Logs once per burst of evictions, and only when the peer summary admits the address. The flag is
// set either way, and `acceptConnection` clears it once there is room again.
void AirplayServer::logConnectionLetGo(const ConnectionBudget::Offer& letGo)
{
    std::lock_guard lock(pendingConnectionsLock);
    if (!pendingEvictionLogged && PeerLogSummary::process().admit(letGo.peer))
    {
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                - letGo.idleSince);
        LOG_WARN("Connections are at their bound; closing one from {}, the address holding the most (idle {} ms), "
                 "for a newcomer",
                 letGo.peer.to_string(), idle.count());
    }
    pendingEvictionLogged = true;
}

// The session goes only if it is still unstreamed. If it started streaming meanwhile, closing its
// connection was enough.
void AirplayServer::letGoOfUnstreamedSession(DacpId id)
{
    auto* session = findSession(id);
    if (session != nullptr && !session->hasStreamed())
        giveWay(id, "has streamed nothing since it announced");
    // Otherwise its connection is gone, which is all the room that was asked for.
}

// An empty `uid` takes whatever connection is stored under the pointer. Leaving the map also
// clears the peer from `peersAtPendingCap`.
std::unique_ptr<RtspConnection> AirplayServer::takePending(RtspConnection* connection, std::optional<int> uid)
{
    std::lock_guard lock(pendingConnectionsLock);
    const auto it = pendingConnections.find(connection);
    if (it == pendingConnections.end() || (uid && it->second->getUid() != *uid))
        return nullptr;
    auto taken = std::move(it->second);
    pendingConnections.erase(it);
    peersAtPendingCap.erase(taken->getRemoteAddress().toStdString());
    return taken;
}

// Wrapped in a shared_ptr because `callAsync` needs a copyable function. The empty lambda frees
// the connection on the message thread, after the call that is running on it has returned.
void AirplayServer::destroyLater(std::unique_ptr<RtspConnection> connection)
{
    // The connection is still running the call that brought us here.
    if (connection != nullptr)
        juce::MessageManager::callAsync([doomed = std::shared_ptr<RtspConnection>(std::move(connection))] {});
}

size_t AirplayServer::getNumPendingConnections()
{
    std::lock_guard lock(pendingConnectionsLock);
    return pendingConnections.size();
}

// Linear search by DACP-ID; null when no session has it.
AirplayClientSession* AirplayServer::findSession(DacpId id)
{
    const auto it = std::find_if(sessions.begin(), sessions.end(), [id](const auto& s) { return s->getDacpId() == id; });
    return it != sessions.end() ? it->get() : nullptr;
}

// Every path enqueues exactly one answer, true only when the connection joins a session. A refused
// connection is destroyed later.
void AirplayServer::decideDacpId(RtspConnection* c, DacpId dacpId, moodycamel::BlockingConcurrentQueue<bool>& answer)
{
    auto connection = takePending(c);
    if (connection == nullptr)
    {
        // Let go (for a newcomer) or gone while the decision was on its way here: its
        // request has stopped waiting already.
        answer.enqueue(false);
        return;
    }

    auto* session = findSession(dacpId);
    // An existing session accepts connections only from the address that created it.
    if (session != nullptr && session->getPeerAddress() != connection->getRemoteAddress())
    {
        // DACP-IDs are public in the senders' service names: only the peer that created
        // the session may join it, or restricted access could be bypassed.
        LOG_WARN("Refusing DACP-ID \"{}\" from {}: its session belongs to {}", dacpId,
                 qsl::escapeForLog(connection->getRemoteAddress().toStdString()),
                 qsl::escapeForLog(session->getPeerAddress().toStdString()));
        answer.enqueue(false);
        destroyLater(std::move(connection));
        return;
    }
    if (session != nullptr)
    {
        // Drops older connections until the session is below `maxConnectionsPerSession`. If the
        // only one left is the streaming connection, `dropOldestConnection` returns false and the
        // newcomer is refused.
        while (session->getNumRtspConnections() >= maxConnectionsPerSession)
        {
            if (!session->dropOldestConnection())
            {
                LOG_WARN("DACP-ID \"{}\" holds {} connections; refusing another", dacpId,
                         session->getNumRtspConnections());
                answer.enqueue(false);
                destroyLater(std::move(connection));
                return;
            }
        }
    }
    else
    {
        const auto peer = connection->getRemoteAddress();
        // The per-peer limit is checked first, making room only among that peer's sessions; the
        // total limit is checked after, making room among all sessions.
        if (const auto fromPeer = countSessionsFrom(peer); fromPeer >= maxSessionsPerPeer && !makeRoomForNewSender(&peer))
        {
            LOG_WARN("{} senders from {} are connected; refusing DACP-ID \"{}\"", fromPeer,
                     qsl::escapeForLog(peer.toStdString()), dacpId);
            answer.enqueue(false);
            destroyLater(std::move(connection));
            return;
        }
        if (sessions.size() >= maxSessions && !makeRoomForNewSender())
        {
            LOG_WARN("{} senders are connected; refusing DACP-ID \"{}\"", sessions.size(), dacpId);
            answer.enqueue(false);
            destroyLater(std::move(connection));
            return;
        }
        // The announce time ranks this session in `findUnstreamedToGiveWay` and in the budget
        // offers until it streams.
        announcedAt[dacpId] = std::chrono::steady_clock::now();
        session = sessions.emplace_back(std::make_unique<AirplayClientSession>(dacpId, soloState,
                                                                               AirplayClientSession::Settings {
                                                                                   dacpBrowserController, nullptr }))
                      .get();
        session->setAccessRestricted(restrictedAccessActive);
        // Fires on the session's first RTP start. It prepares the session with the mixer's last
        // block size and rate, then adds it as a mixer input.
        session->onStarted = [this](AirplayClientSession* started) {
            started->prepareToPlay(blockSize.load(), sampleRate.load());
            addInputSource(started, false);
        };
        subscribers.call([session](IAirplayServerSubscriber& s) { s.onClientAdded(*session); });
    }
    // The session's shared `streamed` flag lets the budget thread tell later that this sender has
    // started, without touching the session.
    if (!session->hasStreamed())
    {
        // Until the sender streams, its connections may give way to a newcomer's.
        asio::error_code ignored;
        std::lock_guard lock(pendingConnectionsLock);
        unstreamedConnections.push_back({ asio::ip::make_address(connection->getRemoteAddress().toStdString(), ignored),
                                          dacpId, announcedAt[dacpId], session->getStreamedFlag(),
                                          connection->getCloser() });
    }
    session->addRtspConnection(std::move(connection));
    answer.enqueue(true);
}

// True when the controller knows a DACP client for the ID; the empty function only probes.
bool AirplayServer::hasDacpService(DacpId id)
{
    return dacpBrowserController->withClient(id, [](DacpClient&) {});
}

// Runs on every sweep. A session with no connection is first stamped idle. Once the grace period
// has passed and it has no DACP service, it is removed.
void AirplayServer::removeIdleSessions()
{
    // A sender that advertises no DACP service (or no longer does: a peer that announced
    // and left) is never removed by its service going away: once its connections have all
    // closed and it has not come back within the grace period, its session goes. Senders
    // that send no DACP-ID at all never get a session: ANNOUNCE refuses them.
    const auto now = std::chrono::steady_clock::now();
    std::vector<DacpId> expired;
    std::map<DacpId, std::chrono::steady_clock::time_point> stillIdle;
    for (const auto& session : sessions)
    {
        const auto id = session->getDacpId();
        if (session->getNumRtspConnections() > 0)
            continue;
        const auto known = idleSince.find(id);
        // A session seen idle for the first time starts its grace period now.
        const auto since = known != idleSince.end() ? known->second : now;
        if (now - since >= idleSessionGracePeriod && !hasDacpService(id))
            expired.push_back(id);
        else
            stillIdle.emplace(id, since);
    }
    // Rebuilding the map drops sessions that have reconnected or were just chosen for removal.
    idleSince = std::move(stillIdle);
    {
        std::lock_guard lock(pendingConnectionsLock);
        // Entries for senders that have streamed, or whose connection has closed, can no longer
        // make room, so they leave the list.
        std::erase_if(unstreamedConnections, [](const UnstreamedConnection& held) {
            return held.streamed->load() || !held.closer.isOpen();
        });
    }

    // Removed after the scan, because removal changes `sessions`.
    for (const auto id : expired)
    {
        LOG_INFO("Removing DACP-ID \"{}\": no connection for {} ms and no DACP service", id,
                 idleSessionGracePeriod.count());
        removeAirplayClientSession(id, false);
    }
}

// The number of sessions created from that address.
size_t AirplayServer::countSessionsFrom(const juce::String& peer) const
{
    return (size_t) std::count_if(sessions.begin(), sessions.end(),
                                  [&peer](const auto& s) { return s->getPeerAddress() == peer; });
}

// Returns true only when a session was actually removed. With `fromPeer` set, only that address's
// sessions are considered.
bool AirplayServer::makeRoomForNewSender(const juce::String* fromPeer)
{
    // Places held without streaming give way first; while any sender holds one, a sender
    // that has streamed keeps its place, even without a connection (between two songs).
    bool anyUnstreamed = false;
    auto* chosen = findUnstreamedToGiveWay(fromPeer, anyUnstreamed);
    if (chosen != nullptr)
        return giveWay(chosen->getDacpId(), "has streamed nothing since it announced");
    if (anyUnstreamed)
        return false;

    // Otherwise only a session whose connections have all closed gives way (of that
    // peer's, when given): first one without a DACP service, then the one that has been
    // without a connection the longest.
    const auto now = std::chrono::steady_clock::now();
    // Pairs compare element by element, so false (no DACP service) sorts first, then the earlier
    // idle time. Example: A has a service and has been idle 10 s; B has none and was idle only
    // now. B is chosen.
    std::pair<bool, std::chrono::steady_clock::time_point> chosenRank {};
    for (const auto& session : sessions)
    {
        if (session->getNumRtspConnections() > 0 || (fromPeer != nullptr && session->getPeerAddress() != *fromPeer))
            continue;
        const auto id = session->getDacpId();
        const auto known = idleSince.find(id);
        // A session the sweep has not stamped yet ranks as idle since now.
        const std::pair rank { hasDacpService(id), known != idleSince.end() ? known->second : now };
        if (chosen == nullptr || rank < chosenRank)
        {
            chosen = session.get();
            chosenRank = rank;
        }
    }
    return chosen != nullptr && giveWay(chosen->getDacpId(), "has no open connection");
}

// Clears its idle stamp, removes the session, and reports whether no session with that ID remains.
bool AirplayServer::giveWay(DacpId id, const char* because)
{
    LOG_INFO("Making room for a new sender: removing DACP-ID \"{}\", which {}", id, because);
    idleSince.erase(id);
    removeAirplayClientSession(id, false);
    return findSession(id) == nullptr;
}

// `anyUnstreamed` becomes true for any unstreamed session in scope, even one skipped as too young.
AirplayClientSession* AirplayServer::findUnstreamedToGiveWay(const juce::String* fromPeer, bool& anyUnstreamed)
{
    // One that has no connection left goes at once; one still connected once it has held
    // its place longer than a sender takes to start. Of the address holding the most
    // senders first, then one without a DACP service, then the one held the longest.
    const auto now = std::chrono::steady_clock::now();
    AirplayClientSession* chosen = nullptr;
    std::tuple<std::int64_t, bool, std::chrono::steady_clock::time_point> chosenRank {};
    for (const auto& session : sessions)
    {
        if (session->hasStreamed() || (fromPeer != nullptr && session->getPeerAddress() != *fromPeer))
            continue;
        anyUnstreamed = true;
        const auto id = session->getDacpId();
        const auto announced = announcedAt.find(id);
        auto since = announced != announcedAt.end() ? announced->second : now;
        if (session->getNumRtspConnections() > 0)
        {
            if (now - since < unstreamedSessionHold)
                continue;
        }
        else if (const auto idle = idleSince.find(id); idle != idleSince.end())
        {
            // A session with no connection left ranks by when it went idle, if the sweep stamped
            // it.
            since = idle->second;
        }
        // The count is negated so that the address holding more senders sorts first. Example: X
        // holds 3 and Y holds 1, so -3 < -1 and X's session is chosen.
        const std::tuple rank { -static_cast<std::int64_t>(countSessionsFrom(session->getPeerAddress())),
                                hasDacpService(id), since };
        if (chosen == nullptr || rank < chosenRank)
        {
            chosen = session.get();
            chosenRank = rank;
        }
    }
    return chosen;
}

// The session leaves the mixer before subscribers hear of it, and is erased last. It is searched
// for again because a subscriber may have changed `sessions` during the notification.
void AirplayServer::removeAirplayClientSession(DacpId id, bool silently)
{
    const auto it = std::find_if(sessions.begin(), sessions.end(), [id](const auto& s) { return s->getDacpId() == id; });
    if (it == sessions.end())
        return;
    LOG_INFO("Removed client with uid: {} (silently={})", id, silently);
    announcedAt.erase(id);
    {
        std::lock_guard lock(pendingConnectionsLock);
        std::erase_if(unstreamedConnections, [id](const UnstreamedConnection& held) { return held.id == id; });
    }
    removeInputSource(it->get());
    if (!silently)
        subscribers.call([session = it->get()](IAirplayServerSubscriber& s) { s.onClientRemoved(*session); });
    // The list may have changed during the notification.
    const auto again = std::find_if(sessions.begin(), sessions.end(), [id](const auto& s) { return s->getDacpId() == id; });
    if (again != sessions.end())
        sessions.erase(again);
}

// A snapshot of the persisted values: name, exclusive solo and restricted access.
std::unique_ptr<SettingsT> AirplayServer::createSettings() const
{
    auto settings = std::make_unique<SettingsT>();
    settings->airplayName = airplayName.toStdString();
    settings->exclusiveSoloActive = soloState.isExclusive();
    settings->restrictedAccessActive = restrictedAccessActive;
    return settings;
}

// With null settings only the name goes back to its default; solo and restricted access keep their
// current values.
void AirplayServer::applySettings(const SettingsT* settings)
{
    IAirplayServer& server = *this;
    if (settings == nullptr)
    {
        server.setAirplayName(defaultAirplayName);
        return;
    }
    server.setAirplayName(juce::String::fromUTF8(settings->airplayName.c_str()));
    server.setExclusiveSoloActive(settings->exclusiveSoloActive);
    server.setRestrictedAccessActive(settings->restrictedAccessActive);
}

// Kept so that sessions starting later are prepared with the same block size and rate as the
// mixer.
void AirplayServer::prepareToPlay(int samplesPerBlockExpected, double rate)
{
    blockSize = samplesPerBlockExpected;
    sampleRate = rate;
    juce::MixerAudioSource::prepareToPlay(samplesPerBlockExpected, rate);
}

void AirplayServer::releaseResources()
{
    juce::MixerAudioSource::releaseResources();
}

void AirplayServer::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    juce::MixerAudioSource::getNextAudioBlock(info);
}

// A sender whose DACP service disappeared loses its session at once, whether or not it still has
// connections.
void AirplayServer::onDacpClientRemoved(DacpId dacpId)
{
    LOG_INFO("DACP client with DACP-ID \"{}\" removed", dacpId);
    removeAirplayClientSession(dacpId, false);
}

// Forwarded to every session; the caller sets the pace.
void AirplayServer::reportStreamTrouble()
{
    for (auto& session : sessions)
        session->reportStreamTrouble();
}

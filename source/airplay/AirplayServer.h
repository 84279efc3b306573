#pragma once

#include "airplay/AirplayClientSession.h"
#include "airplay/DacpBrowserController.h"
#include "airplay/IAirplayServer.h"
#include "airplay/IAirplayServerSubscriber.h"
#include "airplay/RtspConnection.h"
#include "observer/SubscriberList.h"
#include "discovery/DaemonStatus.h"
#include "discovery/IAdvertiser.h"
#include "network/TcpListener.h"
#include "solo/SharedSoloState.h"

#include "PluginState_generated.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

/** The receiver as the rest of the system sees it: it accepts RTSP connections on a port
    the system chooses, hands each, at its first ANNOUNCE, to the session of its sender
    (creating it), advertises itself as "_raop._tcp", mixes every started session into one
    stereo source, and keeps the network name, exclusive solo and restricted access.

    Message thread for everything but the audio-source operations and the accept step. */
class AirplayServer : public IAirplayServer,
                      public juce::MixerAudioSource,
                      public DacpBrowserController::Subscriber,
                      private juce::Timer
{
public:
    /** What tests replace; the defaults are the product's. */
    struct Settings
    {
        /** Null: a DNS-SD advertiser on the system's service, working on a thread of its
            own so that the message thread never waits for the service. */
        std::unique_ptr<dnssd::IAdvertiser> advertiser;
        /** Null: the process-wide shared controller. */
        std::shared_ptr<DacpBrowserController> dacpBrowserController;
        /** Its `tcpLimits.budget` (null: the process's) is the listener's too. */
        RtspConnection::Settings connectionSettings {};
        /** Connections that have not announced yet; a new one beyond them takes the place
            of one of the address holding the most connections, the one idle longest. */
        size_t maxPendingConnections = 64;
        /** Connections from one address that have not announced yet, so that one host
            cannot take every place from the others. */
        size_t maxPendingConnectionsPerPeer = 8;
        /** Senders at once; a new sender beyond them takes the place of one that has
            streamed nothing (see `unstreamedSessionHold`), or, when no such sender holds a
            place, of one whose connections have all closed; or it is refused. */
        size_t maxSessions = 32;
        /** Senders from one address: a computer runs a few at most. Beyond them a new one
            takes the place of one of that address's senders, as at `maxSessions`, or is
            refused. */
        size_t maxSessionsPerPeer = 4;
        /** Connections of one sender: one, two for a moment while it reconnects. A newer
            one beyond them takes the place of the oldest that does not carry the stream. */
        size_t maxConnectionsPerSession = 3;
        /** How long a sender whose connections have all closed, and that has no DACP
            service, keeps its session (time to reconnect) before it is removed. */
        std::chrono::milliseconds idleSessionGracePeriod { 60'000 };
        /** How long a sender that has streamed no audio since it announced keeps its place
            while the senders or the connection budget are full: real senders stream within
            a second or two. After it, such a sender and its connections give way to a
            newcomer; one without connections gives way at once. A sender that has streamed
            keeps its place, paused or not. */
        std::chrono::milliseconds unstreamedSessionHold { 5'000 };
        /** How often a running server makes sure it is advertised under the name last
            chosen (the DNS-SD service may have restarted and forgotten it, or not have
            answered when the advertisement was made). */
        std::chrono::milliseconds advertisementRenewalInterval { 2000 };
        /** How long isBonjourServiceRunning waits for the system's DNS-SD service: the
            editor asks on the message thread. */
        std::chrono::milliseconds bonjourCheckTimeout = dnssd::defaultDaemonCheckTimeout;
    };

    static constexpr const char* defaultAirplayName = "Tandrel";
    /** A DNS-SD instance label holds 63 bytes: 12 hexadecimal digits, "@" and the name. */
    static constexpr int maxAirplayNameBytes = 63 - 13;

    AirplayServer();
    explicit AirplayServer(Settings settings);
    ~AirplayServer() override;

    AirplayServer(const AirplayServer&) = delete;
    AirplayServer& operator=(const AirplayServer&) = delete;

    // IAirplayServer
    ScopedSubscription subscribe(IAirplayServerSubscriber* subscriber) override;
    void removeAirplayClientSession(DacpId id) override { removeAirplayClientSession(id, false); }
    void allowAirplayClientSession(DacpId id) override;
    const juce::String& getAirplayName() override { return airplayName; }
    void setAirplayName(const juce::String& name) override;
    void setExclusiveSoloActive(bool active) override;
    void setRestrictedAccessActive(bool active) override;
    /** Asks the system's DNS-SD service, waiting at most the settings' bound. */
    bool isBonjourServiceRunning() override;

    /** Draws a new MAC address, listens on a port the system chooses and advertises.
        When listening fails, the server stays stopped and a later start tries again. */
    void start();
    void stop();
    bool isRunning() const noexcept { return running; }

    void updateAdvertisement();
    void removeAirplayClientSession(DacpId id, bool silently);

    std::unique_ptr<SettingsT> createSettings() const;
    void applySettings(const SettingsT* settings);

    // juce::AudioSource (through the mixer)
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    void onDacpClientRemoved(DacpId dacpId) override;

    /** Logs, for every sender, what went wrong with its audio since the last call (see
        `AirplayClientSession::reportStreamTrouble`). Message thread. */
    void reportStreamTrouble();

    /** For tests and diagnostics. */
    unsigned short getPort() { return tcpListener.getPort(); }
    const juce::MACAddress& getMacAddress() const noexcept { return macAddress; }
    juce::String getInstanceName() const;
    size_t getNumSessions() const noexcept { return sessions.size(); }
    size_t getNumPendingConnections();

    /** The TXT record of the advertisement. */
    static std::map<std::string, std::string> makeTxtRecord();

private:
    /** Calls back on the message thread at the interval it is started with. */
    struct Ticker : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { onTick(); }
    };

    void timerCallback() override;
    void removeIdleSessions();
    bool makeRoomForNewSender(const juce::String* fromPeer = nullptr);
    bool giveWay(DacpId id, const char* because);
    AirplayClientSession* findUnstreamedToGiveWay(const juce::String* fromPeer, bool& anyUnstreamed);
    bool closeIdlestPendingConnection();
    /** What this server would close for a newcomer: its pending connections and, unless
        `pendingOnly`, the connections of senders that have held their place too long
        without streaming. Any thread. */
    void offerConnections(std::vector<ConnectionBudget::Offer>& offers, bool pendingOnly);
    bool letGoOfPending(RtspConnection* connection, int uid);
    void letGoOfUnstreamedSession(DacpId id);
    void logConnectionLetGo(const ConnectionBudget::Offer& letGo);
    /** Under `pendingConnectionsLock`. */
    size_t countPendingFrom(const std::string& peer) const;
    size_t countSessionsFrom(const juce::String& peer) const;
    bool hasDacpService(DacpId id);
    void acceptConnection(asio::ip::tcp::socket socket);
    void decideDacpId(RtspConnection* connection, DacpId dacpId, moodycamel::BlockingConcurrentQueue<bool>& answer);
    std::unique_ptr<RtspConnection> takePending(RtspConnection* connection, std::optional<int> uid = {});
    static void destroyLater(std::unique_ptr<RtspConnection> connection);
    AirplayClientSession* findSession(DacpId id);

    /** A connection of a sender that had streamed nothing when the connection came. */
    struct UnstreamedConnection
    {
        asio::ip::address peer;
        DacpId id;
        std::chrono::steady_clock::time_point announcedAt; // the sender's first ANNOUNCE
        std::shared_ptr<const std::atomic<bool>> streamed;
        RtspConnection::Closer closer;
    };

    TcpListener tcpListener;
    std::unique_ptr<dnssd::IAdvertiser> advertiser;
    const RtspConnection::Settings connectionSettings;
    const size_t maxPendingConnections;
    const size_t maxPendingConnectionsPerPeer;
    const size_t maxSessions;
    const size_t maxSessionsPerPeer;
    const size_t maxConnectionsPerSession;
    const std::chrono::milliseconds idleSessionGracePeriod;
    const std::chrono::milliseconds unstreamedSessionHold;
    const std::chrono::milliseconds advertisementRenewalInterval;
    const std::chrono::milliseconds bonjourCheckTimeout;
    juce::MACAddress macAddress;
    juce::String airplayName { defaultAirplayName };
    SharedSoloState soloState;
    bool restrictedAccessActive = true;
    SubscriberList<IAirplayServerSubscriber> subscribers;
    std::shared_ptr<DacpBrowserController> dacpBrowserController;
    ScopedSubscription dacpSubscription;
    std::vector<std::unique_ptr<AirplayClientSession>> sessions;
    std::unordered_map<RtspConnection*, std::unique_ptr<RtspConnection>> pendingConnections;
    std::mutex pendingConnectionsLock;
    std::set<std::string> peersAtPendingCap; // logged once until one of theirs goes; under the lock
    bool pendingEvictionLogged = false;      // once until a connection finds room again; under the lock
    bool admittedInPlaceOfAnother = false;   // the listener's threads only, one at a time
    std::map<DacpId, std::chrono::steady_clock::time_point> idleSince; // sessions without connections
    std::map<DacpId, std::chrono::steady_clock::time_point> announcedAt; // every session
    std::vector<UnstreamedConnection> unstreamedConnections; // under pendingConnectionsLock
    const std::shared_ptr<ConnectionBudget> budget;
    std::uint64_t offerSourceKey = 0;
    Ticker idleSessionSweep;
    bool running = false;
    std::atomic<int> blockSize { 0 };
    std::atomic<double> sampleRate { 0.0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE(AirplayServer)
    // Copied by network threads, which must not create weak references themselves.
    const juce::WeakReference<AirplayServer> self { this };
};

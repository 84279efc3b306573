#pragma once

#include "airplay/ALACSpecificConfig.h"
#include "airplay/DaapResponse.h"
#include "airplay/DacpBrowserController.h"
#include "airplay/DacpId.h"
#include "airplay/IAirplayClient.h"
#include "airplay/IAirplayClientSubscriber.h"
#include "airplay/RtpReceiver.h"
#include "airplay/RtspConnection.h"
#include "observer/SubscriberList.h"
#include "audio/MeterSource.h"
#include "solo/SharedSoloState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

/** One sender, identified by its DacpId: its RTSP connections, its RTP receiver, the gain
    (with a 100 ms ramp) through which the audio thread pulls its stream, and what it
    reported (progress, transport state, volume, metadata, album art), published to the
    views. Transport and volume commands go back to the sender through its DACP client.

    Everything runs on the message thread except `getNextAudioBlock` (audio thread) and
    `prepareToPlay`/`releaseResources` (wherever the host prepares, never overlapping the
    audio callback for one session). The flags that the audio thread reads are atomics. */
class AirplayClientSession : public IAirplayClient,
                             public RtspConnection::Listener,
                             public juce::AudioSource,
                             public SharedSoloState::Subscriber
{
public:
    /** What tests replace. */
    struct Settings
    {
        /** Null: the process-wide shared controller. */
        std::shared_ptr<DacpBrowserController> dacpBrowserController;
        /** Pulled instead of the RTP receiver when set (not owned; it must outlive the
            session), so that gain and solo can be tested without a network. */
        juce::AudioSource* streamSource = nullptr;
    };

    /** Set by the server; called when the session's RTP receiver starts for the first time. */
    std::function<void(AirplayClientSession*)> onStarted;

    AirplayClientSession(DacpId dacpId, SharedSoloState& soloState);
    AirplayClientSession(DacpId dacpId, SharedSoloState& soloState, Settings settings);
    ~AirplayClientSession() override;

    AirplayClientSession(const AirplayClientSession&) = delete;
    AirplayClientSession& operator=(const AirplayClientSession&) = delete;

    // IAirplayClient
    DacpId getDacpId() override { return dacpId; }
    const SessionDescription& getSessionDescription() override;
    juce::String getRemoteAddress() override;
    IMeterSource& getMeterSource() override { return meterSource; }
    ScopedSubscription subscribe(IAirplayClientSubscriber* subscriber) override;
    void setVolume(double dB) override;
    double getVolume() override { return gain.load(); }
    void setMute(bool mute) override { muted = mute; }
    bool isMuted() override { return muted.load(); }
    void setSolo(bool solo) override { setSoloActive(solo); }
    void transportPlayPause(bool play) override;
    void transportNext() override;
    void transportPrev() override;
    void setAccessRestricted(bool restricted) override;
    bool isAccessRestricted() override { return accessRestricted.load(); }

    // juce::AudioSource
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    // RtspConnection::Listener
    void rtspConnectionAesIvReceived(RtspConnection*, const juce::MemoryBlock& iv) override;
    void rtspConnectionAesKeyReceived(RtspConnection*, const juce::MemoryBlock& key) override;
    void rtspConnectionAlacConfigReceived(RtspConnection*, const ALACSpecificConfig& config) override;
    void rtspConnectionAnnounced(RtspConnection*) override;
    void rtspConnectionClosed(RtspConnection*) override;
    void rtspConnectionServerPortRequested(RtspConnection*,
                                           moodycamel::BlockingConcurrentQueue<unsigned short>& port) override;
    void rtspConnectionTransportStateChanged(RtspConnection*, IAirplayClient::TransportState state) override;
    void rtspConnectionVolumeChanged(RtspConnection*, double dB) override;
    void rtspConnectionProgressChanged(RtspConnection*, IAirplayClient::Progress progress) override;
    void rtspConnectionDaapChanged(RtspConnection*, DaapResponse daap) override;
    void rtspConnectionAlbumArtReceived(RtspConnection*, juce::Image image) override;
    void rtspConnectionActiveRemoteReceived(RtspConnection*, const std::string& activeRemote) override;
    void rtspConnectionTornDown(RtspConnection*) override;
    void rtspConnectionControlPortReceived(RtspConnection*, unsigned short controlPort) override;
    void rtspConnectionFlushed(RtspConnection*, const RtpFlushPoint& resumePoint) override;

    /** Takes the connection when it carries this session's DacpId and is not already held;
        otherwise logs why and leaves it with the caller (`connection` is then unchanged). */
    void addRtspConnection(std::unique_ptr<RtspConnection>&& connection);

    /** The receiver, created on first need; null when no UDP socket could be opened. */
    RtpReceiver* getOrCreateRtpReceiver();

    /** Runs `fn` with the sender's DACP client; false when `fn` is empty or the sender has
        no known DACP service. */
    bool callDacpClient(const std::function<void(DacpClient&)>& fn);

    void soloActiveStateChanged(bool active) override;

    /** Logs what went wrong with the sender's audio since the last call (the stream ran
        dry, reads played silent, blocks found the queue busy, the queue overflowed), naming
        the sender; nothing when all was well. Message thread; the caller sets the pace. */
    void reportStreamTrouble();

    /** The linear gain for a volume in dB: 10^(dB/20) above -30 dB, 0 at or below it and
        for NaN. */
    static float gainFromDecibels(double dB) noexcept;
    /** The volume in dB that a gain stands for, as the views are told it: -30 for 0. */
    static double decibelsFromGain(float gain) noexcept;

    /** The address of the peer whose connection the session took first; empty before.
        The session is bound to it: DACP-IDs are public, so only that peer may add more. */
    const juce::String& getPeerAddress() const noexcept { return peerAddress; }

    /** True once audio of the sender has been taken (of any stream since the session was
        made): a sender that has played keeps its place, paused or not. */
    bool hasStreamed() const noexcept { return streamed->load(); }
    /** The same for other threads, valid for as long as they hold it. */
    std::shared_ptr<const std::atomic<bool>> getStreamedFlag() const { return streamed; }

    /** The number of connections the session holds (for the server and tests). */
    size_t getNumRtspConnections() const noexcept { return rtspConnections.size(); }

    /** Closes the oldest connection other than the one the stream comes on, so that a
        newer one can take its place: a sender whose network went away may leave
        connections behind that its peer never closed. False when there is none. */
    bool dropOldestConnection();

private:
    /** The stream parameters of an ANNOUNCE, applied together when it completes. */
    struct PendingStream
    {
        std::optional<juce::MemoryBlock> iv;
        std::optional<juce::MemoryBlock> key;
        std::optional<ALACSpecificConfig> config;
    };

    juce::AudioSource& streamSource();
    void postProgressFromSync(double timestamp);
    /** The stream the connection announced last; 0 when none. */
    RtpReceiver::StreamId streamOf(RtspConnection* connection) const;

    const DacpId dacpId;
    SharedSoloState& soloState;
    std::shared_ptr<DacpBrowserController> dacpBrowserController;
    juce::AudioSource* const testStreamSource;
    std::unique_ptr<RtpReceiver> rtpReceiver;
    const std::shared_ptr<std::atomic<bool>> streamed = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::unique_ptr<RtspConnection>> rtspConnections;
    juce::String peerAddress;
    RtspConnection* streamingConnection = nullptr; // the latest announced
    // The stream each connection announced last: its port, parameters, flushes and end.
    std::unordered_map<RtspConnection*, RtpReceiver::StreamId> announcedStreams;
    PendingStream pendingStream;
    Progress progress;
    TransportState transportState = TransportState::Paused;
    std::atomic<float> gain { 0.0f };
    DaapResponse daapResponse;
    juce::Image albumArt;
    std::atomic<bool> soloed { false };
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    MeterSource meterSource;
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<bool> muted { false };
    std::atomic<bool> accessRestricted { false };
    std::atomic<bool> inactive { true };
    juce::SmoothedValue<float> gainRamp;
    SubscriberList<IAirplayClientSubscriber> subscribers;

    JUCE_DECLARE_WEAK_REFERENCEABLE(AirplayClientSession)
};

#include "airplay/AirplayClientSession.h"

#include "airplay/SessionDescription.h"
#include "network/MessageThreadGate.h"
#include "network/SharedIoContext.h"
#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LogText.h"

#include <algorithm>
#include <cmath>

namespace
{
bool isNativeRate(double rate) noexcept
{
    return juce::approximatelyEqual(rate, 44'100.0);
}

const SessionDescription& emptySessionDescription()
{
    static const SessionDescription empty;
    return empty;
}
} // namespace

AirplayClientSession::AirplayClientSession(DacpId id, SharedSoloState& state)
    : AirplayClientSession(id, state, Settings {})
{
}

AirplayClientSession::AirplayClientSession(DacpId id, SharedSoloState& state, Settings settings)
    : dacpId(id),
      soloState(state),
      dacpBrowserController(settings.dacpBrowserController != nullptr ? std::move(settings.dacpBrowserController)
                                                                      : DacpBrowserController::getSharedInstance()),
      testStreamSource(settings.streamSource)
{
    gainRamp.reset(0);
    gainRamp.setCurrentAndTargetValue(0.0f);
    attach(&soloState);
}

AirplayClientSession::~AirplayClientSession()
{
    // No observer may call into the session once it has gone.
    subscribers.call([this](IAirplayClientSubscriber& subscriber) {
        subscriber.subscription.reset();
        if (subscriber.client == this)
            subscriber.client = nullptr;
    });

    // Connections go newest first, before the receiver whose thread they feed.
    streamingConnection = nullptr;
    announcedStreams.clear();
    while (!rtspConnections.empty())
        rtspConnections.pop_back();
    resampler.reset();
    rtpReceiver.reset();
}

const SessionDescription& AirplayClientSession::getSessionDescription()
{
    if (rtspConnections.empty())
        return emptySessionDescription();
    return rtspConnections.back()->getSessionDescription();
}

juce::String AirplayClientSession::getRemoteAddress()
{
    if (rtspConnections.empty())
        return {};
    return rtspConnections.front()->getRemoteAddress();
}

ScopedSubscription AirplayClientSession::subscribe(IAirplayClientSubscriber* subscriber)
{
    // A registered observer already has the state: no second replay, no second handle.
    if (subscriber == nullptr || subscribers.contains(subscriber))
        return {};

    subscriber->onSubscribed(*this);
    if (dacpId.isValid())
    {
        subscriber->onProgressChanged(*this, progress);
        subscriber->onVolumeChanged(*this, decibelsFromGain(gain.load()));
        subscriber->onDaapChanged(*this, daapResponse);
        subscriber->onSoloActiveStateChanged(*this, soloed.load());
        subscriber->onAccessRestrictedChanged(*this, accessRestricted.load());
        if (transportState == TransportState::Playing)
            subscriber->onTransportStateChanged(*this, true);
        if (albumArt.isValid())
            subscriber->onAlbumArtReceived(*this, albumArt);
    }
    return subscribers.add(subscriber);
}

void AirplayClientSession::setVolume(double dB)
{
    gain = gainFromDecibels(dB);
    callDacpClient([dB](DacpClient& client) { client.setVolume(dB); });
}

void AirplayClientSession::transportPlayPause(bool play)
{
    callDacpClient([play](DacpClient& client) { client.setPlaying(play); });
}

void AirplayClientSession::transportNext()
{
    callDacpClient([](DacpClient& client) { client.doNext(); });
}

void AirplayClientSession::transportPrev()
{
    callDacpClient([](DacpClient& client) { client.doPrev(); });
}

void AirplayClientSession::setAccessRestricted(bool restricted)
{
    accessRestricted = restricted;
    subscribers.call([this, restricted](IAirplayClientSubscriber& s) { s.onAccessRestrictedChanged(*this, restricted); });
}

juce::AudioSource& AirplayClientSession::streamSource()
{
    if (testStreamSource != nullptr)
        return *testStreamSource;
    jassert(rtpReceiver != nullptr); // the server mixes a session only once its receiver started
    return *rtpReceiver;
}

void AirplayClientSession::prepareToPlay(int samplesPerBlockExpected, double rate)
{
    sampleRate = rate;
    if (testStreamSource == nullptr && rtpReceiver == nullptr)
        return; // nothing to pull yet; the server prepares the session again when it starts

    if (isNativeRate(rate))
    {
        streamSource().prepareToPlay(samplesPerBlockExpected, rate);
        resampler.reset();
    }
    else
    {
        if (resampler == nullptr)
            resampler = std::make_unique<juce::ResamplingAudioSource>(&streamSource(), false, 2);
        resampler->prepareToPlay(samplesPerBlockExpected, rate);
        resampler->flushBuffers();
        if (rate > 0.0)
            resampler->setResamplingRatio(44'100.0 / rate);
    }
    meterSource.prepare(samplesPerBlockExpected, 2, rate);
    gainRamp.reset((int) std::floor(0.1 * rate));
}

void AirplayClientSession::releaseResources()
{
    if (resampler != nullptr)
    {
        resampler->releaseResources();
        resampler.reset();
    }
}

void AirplayClientSession::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    const auto silencedBySolo = soloState.getSoloCount() > 0 && !soloed.load();
    // A stopped stream, or one giving way to the sender's next, stays silent until what it
    // left queued has been dropped, also when the sender announces again at once: its tail
    // must not come back after the fade.
    const auto stopping = rtpReceiver != nullptr && rtpReceiver->isStopping();
    const auto target =
        muted.load() || silencedBySolo || accessRestricted.load() || inactive.load() || stopping ? 0.0f : gain.load();

    if (isNativeRate(sampleRate.load()) && (testStreamSource != nullptr || rtpReceiver != nullptr))
        streamSource().getNextAudioBlock(info);
    else if (resampler != nullptr)
        resampler->getNextAudioBlock(info);
    else
        info.clearActiveBufferRegion();

    gainRamp.setTargetValue(target);
    gainRamp.applyGain(*info.buffer, info.numSamples);
    meterSource.process(*info.buffer);

    // Faded out: the stopped stream's tail goes now, before a new stream restarts the queue.
    if (stopping && !gainRamp.isSmoothing() && gainRamp.getCurrentValue() == 0.0f)
        rtpReceiver->dropStoppedStream();
}

void AirplayClientSession::rtspConnectionAesIvReceived(RtspConnection*, const juce::MemoryBlock& iv)
{
    pendingStream.iv = iv;
}

void AirplayClientSession::rtspConnectionAesKeyReceived(RtspConnection*, const juce::MemoryBlock& key)
{
    pendingStream.key = key;
}

void AirplayClientSession::rtspConnectionAlacConfigReceived(RtspConnection*, const ALACSpecificConfig& config)
{
    pendingStream.config = config;
}

void AirplayClientSession::rtspConnectionAnnounced(RtspConnection* connection)
{
    auto* receiver = getOrCreateRtpReceiver();
    if (receiver == nullptr)
        return;

    // A connection carries one stream at a time: its new ANNOUNCE ends the one it carried,
    // as closing it would, so that a sender that keeps sending to the old port is heard.
    receiver->endStream(streamOf(connection));

    // The IV, key and decoder settings of one ANNOUNCE reach the receiver together, as a
    // stream of its own: the stream that plays keeps its own until the new one begins.
    auto stream = std::exchange(pendingStream, {});
    announcedStreams[connection] =
        stream.iv && stream.key && stream.config ? receiver->announceStream(*stream.iv, *stream.key, *stream.config) : 0;

    if (connection != nullptr)
    {
        // Datagrams from any other host are dropped from now on.
        const auto address = connection->getRemoteAddress().toStdString();
        asio::error_code error;
        const auto peer = asio::ip::make_address(address, error);
        if (!error)
            receiver->setPeerAddress(peer);
        else
            LOG_WARN("Cannot bind the RTP stream to the peer address \"{}\"", qsl::escapeForLog(address));
    }
    streamingConnection = connection;

    if (receiver->start() && onStarted)
        onStarted(this);
    inactive = false;
    subscribers.call([this](IAirplayClientSubscriber& s) { s.onConnectionAnnounced(*this); });
}

RtpReceiver::StreamId AirplayClientSession::streamOf(RtspConnection* connection) const
{
    const auto it = announcedStreams.find(connection);
    return it != announcedStreams.end() ? it->second : 0;
}

void AirplayClientSession::rtspConnectionClosed(RtspConnection* connection)
{
    const auto it = std::find_if(rtspConnections.begin(), rtspConnections.end(),
                                 [connection](const auto& held) { return held.get() == connection; });
    if (it == rtspConnections.end())
        return;
    if (streamingConnection == connection)
        streamingConnection = nullptr;
    // Nothing more can come of the stream it carried, but nobody said stop: what was sent
    // plays out. A stream that has not begun may still come.
    if (rtpReceiver != nullptr)
        rtpReceiver->endStream(streamOf(connection));
    announcedStreams.erase(connection);
    rtspConnections.erase(it);
}

void AirplayClientSession::rtspConnectionServerPortRequested(RtspConnection* connection,
                                                             moodycamel::BlockingConcurrentQueue<unsigned short>& port)
{
    auto* receiver = getOrCreateRtpReceiver();
    if (receiver == nullptr)
    {
        port.enqueue(0); // fails the SETUP at once instead of letting it wait out its time-out
        return;
    }
    // The port of the stream this connection announced; a connection whose stream another
    // ANNOUNCE replaced before it began gets the newest stream's, as a single port did.
    const auto own = receiver->getPort(streamOf(connection));
    port.enqueue(own != 0 ? own : receiver->getPort());
}

void AirplayClientSession::rtspConnectionControlPortReceived(RtspConnection* connection, unsigned short controlPort)
{
    // Sync packets and retransmissions are taken only from the port the sender named.
    auto* receiver = getOrCreateRtpReceiver();
    if (receiver == nullptr)
        return;
    // A connection whose stream another ANNOUNCE replaced names it for the newest, as its
    // SETUP is answered with the newest stream's port.
    if (!receiver->setControlPort(streamOf(connection), controlPort))
        receiver->setControlPort(receiver->getNewestStream(), controlPort);
}

void AirplayClientSession::rtspConnectionFlushed(RtspConnection* connection, const RtpFlushPoint& resumePoint)
{
    // Pause or seek: nothing queued from before is heard, and the resumed stream pre-buffers.
    if (rtpReceiver != nullptr)
        rtpReceiver->flush(streamOf(connection), resumePoint);
}

void AirplayClientSession::rtspConnectionTransportStateChanged(RtspConnection*, IAirplayClient::TransportState state)
{
    transportState = state;
    const auto playing = state == TransportState::Playing;
    subscribers.call([this, playing](IAirplayClientSubscriber& s) { s.onTransportStateChanged(*this, playing); });
}

void AirplayClientSession::rtspConnectionVolumeChanged(RtspConnection*, double dB)
{
    gain = gainFromDecibels(dB);
    // Views hear the volume as the replay reports it: clamped to the control's range.
    const auto reported = decibelsFromGain(gain.load());
    subscribers.call([this, reported](IAirplayClientSubscriber& s) { s.onVolumeChanged(*this, reported); });
}

void AirplayClientSession::rtspConnectionProgressChanged(RtspConnection*, IAirplayClient::Progress newProgress)
{
    progress = newProgress;
    subscribers.call([this](IAirplayClientSubscriber& s) { s.onProgressChanged(*this, progress); });
}

void AirplayClientSession::rtspConnectionDaapChanged(RtspConnection*, DaapResponse daap)
{
    daapResponse = std::move(daap);
    subscribers.call([this](IAirplayClientSubscriber& s) { s.onDaapChanged(*this, daapResponse); });
}

void AirplayClientSession::rtspConnectionAlbumArtReceived(RtspConnection*, juce::Image image)
{
    albumArt = image.isValid() ? image : juce::Image();
    if (albumArt.isValid())
        subscribers.call([this](IAirplayClientSubscriber& s) { s.onAlbumArtReceived(*this, albumArt); });
    else
        subscribers.call([this](IAirplayClientSubscriber& s) { s.onAlbumArtRemoved(*this); });
}

void AirplayClientSession::rtspConnectionActiveRemoteReceived(RtspConnection* connection,
                                                              const std::string& activeRemote)
{
    if (connection == nullptr)
        return;
    dacpBrowserController->setActiveRemote(connection->getDacpId(), activeRemote,
                                           connection->getRemoteAddress().toStdString());
}

void AirplayClientSession::rtspConnectionTornDown(RtspConnection* connection)
{
    // The sender stopped: the session ramps to silence at once, as at a FLUSH, and what
    // is still queued is never heard (a stream that simply ended has played out by now).
    // A stream that has not begun is withdrawn.
    const auto stopped = rtpReceiver != nullptr && rtpReceiver->stopStream(streamOf(connection));
    // A sender may tear down one connection while it streams on a newer one.
    if (!stopped && streamingConnection != nullptr && connection != streamingConnection)
    {
        LOG_INFO("Ignoring TEARDOWN of a connection that is not streaming for DACP-ID \"{}\"", dacpId);
        return;
    }
    // The connection the sender announced on last, without a stream of its own (its
    // parameters were refused), or the sender's only one: what plays stops.
    if (!stopped && rtpReceiver != nullptr)
        rtpReceiver->stopStream(rtpReceiver->getNewestStream());
    // Another stream of the sender plays on, or is about to begin.
    if (rtpReceiver != nullptr && rtpReceiver->hasStreamToPlay())
        return;
    rtspConnectionTransportStateChanged(connection, TransportState::Paused);
    inactive = true;
}

void AirplayClientSession::addRtspConnection(std::unique_ptr<RtspConnection>&& connection)
{
    if (connection == nullptr)
        return;
    if (connection->getDacpId() != dacpId)
    {
        LOG_ERROR("DACP-ID of the RTSP connection ({}) doesn't match our DACP-ID ({}). Dropping connection.",
                  connection->getDacpId(), dacpId);
        return;
    }
    const auto held = std::any_of(rtspConnections.begin(), rtspConnections.end(),
                                  [&connection](const auto& c) { return c.get() == connection.get(); });
    if (held)
    {
        LOG_ERROR("Connection already added.");
        return;
    }

    auto* added = rtspConnections.emplace_back(std::move(connection)).get();
    if (peerAddress.isEmpty())
        peerAddress = added->getRemoteAddress();
    LOG_INFO("Added RTSP Connection for DACP-ID \"{}\", this client session now has {} RTSP connections", dacpId,
             rtspConnections.size());
    added->onDacpIdReceived = [](RtspConnection*, DacpId, moodycamel::BlockingConcurrentQueue<bool>& answer) {
        answer.enqueue(true);
    };
    added->setListener(this);
}

bool AirplayClientSession::dropOldestConnection()
{
    const auto oldest = std::find_if(rtspConnections.begin(), rtspConnections.end(),
                                     [this](const auto& held) { return held.get() != streamingConnection; });
    if (oldest == rtspConnections.end())
        return false;
    // Taken out of the list before it goes, so that nothing it does on its way finds it here.
    auto dropped = std::move(*oldest);
    rtspConnections.erase(oldest);
    announcedStreams.erase(dropped.get());
    LOG_INFO("Closing the oldest RTSP connection of DACP-ID \"{}\" (from {}) to make room for a newer one", dacpId,
             qsl::escapeForLog(dropped->getRemoteAddress().toStdString()));
    return true;
}

RtpReceiver* AirplayClientSession::getOrCreateRtpReceiver()
{
    if (rtpReceiver != nullptr)
        return rtpReceiver.get();
    try
    {
        rtpReceiver = std::make_unique<RtpReceiver>(getSharedIoContext().ioContext);
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("Cannot create the RTP receiver for DACP-ID \"{}\": {}", dacpId, e.what());
        return nullptr;
    }
    rtpReceiver->onAudioTaken = [flag = streamed] { flag->store(true); };
    rtpReceiver->onSyncReceived = [self = juce::WeakReference<AirplayClientSession>(this)](double timestamp) {
        MessageThreadGate::post([self, timestamp] {
            if (auto* session = self.get())
                session->postProgressFromSync(timestamp);
        });
    };
    return rtpReceiver.get();
}

void AirplayClientSession::reportStreamTrouble()
{
    if (rtpReceiver == nullptr)
        return;
    const auto trouble = rtpReceiver->takeTrouble();
    if (!trouble.any())
        return;
    // Senders name themselves in the title line, some only in the session name.
    const auto& description = getSessionDescription();
    const auto& title = description.sessionTitle.isNotEmpty() ? description.sessionTitle : description.sessionName;
    const auto name = qsl::escapeForLog(title.toStdString());
    const auto ms = [](std::uint64_t frames) { return frames * 1000 / 44'100; };
    if (trouble.dryRuns > 0 || trouble.silentBlocks > 0)
        LOG_WARN("Audio of \"{}\" (DACP-ID \"{}\") ran dry {} times; {} reads played silent for want of data ({} ms)",
                 name, dacpId, trouble.dryRuns, trouble.silentBlocks, ms(trouble.silentFrames));
    if (trouble.busyBlocks > 0)
        LOG_WARN("Audio of \"{}\" (DACP-ID \"{}\"): {} blocks played silent because the queue was busy writing a "
                 "late or resent packet ({} ms)",
                 name, dacpId, trouble.busyBlocks, ms(trouble.busyFrames));
    if (trouble.overflows > 0)
        LOG_WARN("Audio of \"{}\" (DACP-ID \"{}\") overflowed its queue {} times; {} ms of queued audio thrown away",
                 name, dacpId, trouble.overflows, ms(trouble.framesDropped));
    if (trouble.undecodable > 0)
        LOG_WARN("Audio of \"{}\" (DACP-ID \"{}\"): {} packets dropped because they could not be decrypted and decoded",
                 name, dacpId, trouble.undecodable);
}

void AirplayClientSession::postProgressFromSync(double timestamp)
{
    if (timestamp < progress.start || timestamp > progress.end)
        return;
    progress.current = timestamp;
    const Progress copy { progress.start, timestamp, progress.end };
    MessageThreadGate::post([self = juce::WeakReference<AirplayClientSession>(this), copy] {
        if (auto* session = self.get())
            session->subscribers.call([session, &copy](IAirplayClientSubscriber& s) { s.onProgressChanged(*session, copy); });
    });
}

bool AirplayClientSession::callDacpClient(const std::function<void(DacpClient&)>& fn)
{
    if (!fn)
        return false;
    if (!dacpId.isValid())
        LOG_ERROR("No valid DACP-ID available");
    return dacpBrowserController->withClient(dacpId, fn);
}

void AirplayClientSession::soloActiveStateChanged(bool active)
{
    soloed = active;
    subscribers.call([this, active](IAirplayClientSubscriber& s) { s.onSoloActiveStateChanged(*this, active); });
}

float AirplayClientSession::gainFromDecibels(double dB) noexcept
{
    if (!(dB > -30.0)) // also NaN, and the senders' -144 for silence
        return 0.0f;
    // A sender's volume never goes above unity; a larger value must not amplify.
    return (float) std::pow(10.0, 0.05 * std::min(dB, 0.0));
}

double AirplayClientSession::decibelsFromGain(float linear) noexcept
{
    return linear > 0.0f ? std::clamp(20.0 * std::log10((double) linear), -30.0, 0.0) : -30.0;
}

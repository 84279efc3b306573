#pragma once

#include "airplay/ALACSpecificConfig.h"
#include "airplay/DaapResponse.h"
#include "airplay/DacpId.h"
#include "airplay/IAirplayClient.h"
#include "airplay/ReceiverKey.h"
#include "airplay/RtpFlushPoint.h"
#include "airplay/SessionDescription.h"
#include "network/TcpConnection.h"

#include <asio.hpp>
#include <concurrentqueue/blockingconcurrentqueue.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

/** The control channel of one AirPlay sender: reads its RTSP requests one after another
    on a network thread, answers each, and turns what the sender announces into calls on
    its Listener, always on the message thread.

    Created on the network thread that accepted the socket, destroyed by its owner on the
    message thread. The request handling runs on a shared part that the pending reads keep
    alive, so destroying the connection while a request is being handled is safe: the
    socket is closed, and every call posted to the message thread first checks through a
    weak reference that the connection still exists. */
class RtspConnection
{
    class RequestHandler;

public:
    /** Receives the sender's events, each on the message thread, the connection first. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void rtspConnectionAesIvReceived(RtspConnection*, const juce::MemoryBlock& iv) = 0;
        virtual void rtspConnectionAesKeyReceived(RtspConnection*, const juce::MemoryBlock& key) = 0;
        virtual void rtspConnectionAlacConfigReceived(RtspConnection*, const ALACSpecificConfig& config) = 0;
        virtual void rtspConnectionAnnounced(RtspConnection*) = 0;
        virtual void rtspConnectionClosed(RtspConnection*) = 0;
        virtual void rtspConnectionServerPortRequested(RtspConnection*,
                                                       moodycamel::BlockingConcurrentQueue<unsigned short>& port) = 0;
        virtual void rtspConnectionTransportStateChanged(RtspConnection*, IAirplayClient::TransportState state) = 0;
        virtual void rtspConnectionVolumeChanged(RtspConnection*, double dB) = 0;
        virtual void rtspConnectionProgressChanged(RtspConnection*, IAirplayClient::Progress progress) = 0;
        virtual void rtspConnectionDaapChanged(RtspConnection*, DaapResponse daap) = 0;
        virtual void rtspConnectionAlbumArtReceived(RtspConnection*, juce::Image image) = 0;
        virtual void rtspConnectionActiveRemoteReceived(RtspConnection*, const std::string& activeRemote) = 0;
        virtual void rtspConnectionTornDown(RtspConnection*) = 0;
        /** SETUP named the UDP port that the sender's sync packets and retransmissions come
            from; it arrives before the SETUP's `rtspConnectionServerPortRequested`. */
        virtual void rtspConnectionControlPortReceived(RtspConnection*, unsigned short controlPort) = 0;
        /** FLUSH (pause or seek): the stream resumes at the point given, where known. */
        virtual void rtspConnectionFlushed(RtspConnection*, const RtpFlushPoint& resumePoint) = 0;
    };

    /** What tests replace: the receiver's key, the waits for the message thread and the
        bounds on what a peer may send. */
    struct Settings
    {
        std::string rsaKeyPem { ReceiverKey::embeddedPem() };
        std::chrono::milliseconds dacpIdTimeout { 5'000 };
        std::chrono::milliseconds serverPortTimeout { 10'000 };
        /** A connection that has not announced a stream by then is closed. */
        std::chrono::milliseconds announceTimeout { 30'000 };
        /** Largest body of a request that carries only short texts (ANNOUNCE, a
            text/parameters or DAAP SET_PARAMETER); senders send well under 4 KiB. Album
            art and other bodies are bounded by RtspRequest::maxContentLength. */
        std::size_t maxTextBodySize = 64 * 1024;
        TcpConnection::Limits tcpLimits {};
    };

    RtspConnection(asio::ip::tcp::socket socket, const juce::MACAddress& macAddress);
    RtspConnection(asio::ip::tcp::socket socket, const juce::MACAddress& macAddress, Settings settings);
    virtual ~RtspConnection();

    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;

    /** Message thread, at the first ANNOUNCE: the owner must enqueue exactly one answer,
        true to accept the sender, false to refuse it. */
    std::function<void(RtspConnection*, DacpId, moodycamel::BlockingConcurrentQueue<bool>&)> onDacpIdReceived;

    /** Message thread: the connection refused a sender; the text is for the user. */
    std::function<void(RtspConnection*, const juce::String&)> onConnectionRefused;

    /** Message thread: the connection ended (the peer went, or a request failed) while it
        had no Listener, so that its owner can drop it. */
    std::function<void(RtspConnection*)> onClosed;

    /** Begins reading requests; only the first call does anything. */
    void start();

    /** Message thread. 0 until the first ANNOUNCE's DACP-ID was decided. */
    DacpId getDacpId() const { return dacpId; }

    /** Message thread. */
    void setListener(Listener* newListener) { listener = newListener; }

    /** Message thread: the description of the last ANNOUNCE that was accepted. */
    const SessionDescription& getSessionDescription() const { return sessionDescription; }

    /** The sender's address as it was when the connection was accepted. */
    juce::String getRemoteAddress() const { return remoteAddress; }

    /** When the last request arrived, or the connection was accepted when none has; and
        whether any has. From any thread. */
    std::chrono::steady_clock::time_point getLastActivity() const;
    bool hasReceivedRequest() const;

    /** Closes the TCP connection from any thread, as destruction would, so that its
        descriptor goes at once: the owner still destroys the connection on the message
        thread. Nobody hears of the close, and a request waiting for the owner's decision
        ends at once, without an error. */
    void close();

    /** Closes the connection from any thread, as close() does, also after the connection
        has been destroyed (then it does nothing): what an owner keeps to let the
        connection go from another thread. */
    class Closer
    {
    public:
        /** True when this call closed it; false when it had been closed or had gone. */
        bool close() const;
        /** False once its owner has closed or destroyed it. */
        bool isOpen() const;

    private:
        friend class RtspConnection;
        std::weak_ptr<RequestHandler> handler;
    };
    Closer getCloser() const;

    /** The TCP connection's number, as in the log lines. */
    int getUid() const;

private:
    struct Announcement;

    void decideDacpId(DacpId announced, moodycamel::BlockingConcurrentQueue<bool>& answer);
    void applyAnnouncement(Announcement& announcement);
    void connectionEnded();

    Listener* listener = nullptr;
    DacpId dacpId;
    std::atomic<bool> started { false };
    std::string activeRemote;
    SessionDescription sessionDescription;
    juce::String remoteAddress;
    std::shared_ptr<RequestHandler> handler;

    JUCE_DECLARE_WEAK_REFERENCEABLE(RtspConnection)
};

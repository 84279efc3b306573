#pragma once

#include "airplay/ALACSpecificConfig.h"
#include "airplay/AlacDecoder.h"
#include "airplay/RtpFlushPoint.h"
#include "airplay/RtpHeader.h"
#include "airplay/SampleFifo.h"

#include <asio.hpp>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct evp_cipher_ctx_st;

/** The audio input of one sender: UDP sockets on ports the system chooses, a receive
    thread that decrypts (AES-128-CBC) and decodes (ALAC) the sender's RTP audio packets
    into a `SampleFifo` by timestamp and asks the sender to resend missing packets, and the
    `juce::AudioSource` side that the audio thread pulls (stereo, 44,100 Hz).

    Every stream of the sender (every ANNOUNCE, `announceStream`) gets a port of its own,
    which SETUP names, and its own IV, key and ALAC parameters: a packet is decrypted only
    with the parameters of the stream whose port it came to. A new stream waits while the
    one that plays goes on; its first packet that decodes makes the old one give way (what
    is queued of it fades out, `isStopping`, and is dropped) and restarts the queue; a
    sender that sends its next stream to the port of the one it ended (TEARDOWN, or its
    connection closed) is heard as well. The owner names the sender's address with
    `setPeerAddress` and each stream's control port with `setControlPort`, starts the
    receiver, and calls `flush` for every FLUSH, `stopStream` when the sender stops
    (TEARDOWN) and `endStream` when nothing more can come (its connection closed).

    The calls without a stream act on the newest stream (the one waiting, else the one
    that plays), on one port: `setStreamParameters` replaces its parameters at once and
    `requestReset` starts it afresh at its next packet.

    The audio side never leaves queued frames behind: the last piece of a stream, which
    rarely fills a whole read, plays padded with silence once the sender has ended the
    stream or nothing has arrived for a while. What went wrong (the stream ran dry, reads
    played silent, the queue overflowed) is counted lock-free for the owner to log.

    What a datagram may change: audio is taken only from the address and port that the
    stream's first decoded packet came from, sync packets and retransmissions only from the
    sender's control port; and a packet moves the stream's bookkeeping (the gap check and
    its resend requests, the timeline) only once it has decrypted and decoded. A packet too
    far ahead for the queue restarts the queue only when the packets that follow it confirm
    the jump, so one forged packet cannot move the stream off its timeline. */
class RtpReceiver : public juce::AudioSource, private juce::Thread
{
public:
    /** Called on the receive thread with the RTP timestamp of every sync packet. Set it
        before `start`. */
    std::function<void(double)> onSyncReceived;

    /** Called on the receive thread once, when the first audio packet has decoded and been
        queued: the sender has streamed. Set it before `start`. */
    std::function<void()> onAudioTaken;

    /** Binds `numPorts` UDP sockets to port 0 on the unspecified IPv6 address, serving IPv4
        senders too, or on the unspecified IPv4 address where the system has no IPv6.
        Throws asio::system_error when a socket cannot be opened or bound. */
    explicit RtpReceiver(asio::io_context& ioContext);
    ~RtpReceiver() override;

    bool start();

    /** One stream of the sender; 0 is none. */
    using StreamId = std::uint64_t;

    /** A new stream (ANNOUNCE) with its IV, key and ALAC parameters, on a port of its own,
        waiting for its first packet; it replaces a stream that waits and has not begun.
        0, with the reason logged, when the parameters are not valid. */
    StreamId announceStream(const juce::MemoryBlock& iv, const juce::MemoryBlock& key, const ALACSpecificConfig& config);

    /** The port that the stream's packets come to; 0 for a stream that is not (or no
        longer) waiting or playing. */
    unsigned short getPort(StreamId stream);
    /** The UDP port of the sender that the stream's sync packets and retransmissions come
        from (the control port that SETUP names). False for a stream that is neither
        waiting nor playing. */
    bool setControlPort(StreamId stream, unsigned short port);
    /** As `flush` below, for the stream that plays; a stream that waits resumes at the
        point once it begins. */
    void flush(StreamId stream, const RtpFlushPoint& point);
    /** As `endStream` below, for the stream that plays. */
    void endStream(StreamId stream);
    /** As `stopStream` below, for the stream that plays; a stream that waits is withdrawn.
        False for a stream that is neither waiting nor playing (nothing is stopped). */
    bool stopStream(StreamId stream);
    /** True while a stream waits, or the one that plays has not been ended or stopped. */
    bool hasStreamToPlay();
    /** The stream waiting, else the one playing; 0 when there is none. */
    StreamId getNewestStream();

    void setAesIv(const juce::MemoryBlock& iv);
    void setAesKey(const juce::MemoryBlock& key);
    void setAlacSpecificConfig(const ALACSpecificConfig& config);

    /** Replaces IV, key and ALAC parameters in one step, between two packets, once all
        three are valid (IV and key of 16 bytes, a configuration the decoder accepts).
        Otherwise logs why, changes nothing and returns false. */
    bool setStreamParameters(const juce::MemoryBlock& iv, const juce::MemoryBlock& key, const ALACSpecificConfig& config);

    /** Accepts datagrams only from this address from now on (the RTSP peer). Until it is
        set, datagrams from any address are accepted. */
    void setPeerAddress(const asio::ip::address& address);

    /** Accepts sync packets and retransmissions of the newest stream only from this UDP
        port of the sender (the control port it named in SETUP). Until a port is named,
        none are accepted. */
    void setControlPort(unsigned short port);

    /** The sender flushed (paused or sought): drops everything queued at once, so the
        audio side plays silence, and starts the stream again, pre-buffering, at the first
        audio packet that decodes and was not sent before the flush point. */
    void flush(const RtpFlushPoint& point);

    /** Nothing more can come of the sender's stream (its connection closed): what is
        queued plays out, its last piece padded with silence, and audio packets are refused
        until the next stream begins. */
    void endStream();

    /** The sender stopped (TEARDOWN): audio packets are refused until the next stream
        begins, and what is still queued is not to be heard. The owner fades it
        out and then calls `dropStoppedStream`; until then `isStopping` is true and the
        first packet of a new stream waits (at most `setStoppedStreamWait`'s time, 500 ms
        unless set), so that its restart of the queue cannot cut the fade short. */
    void stopStream();

    /** True from `stopStream` until what was queued then has been dropped. Any thread. */
    bool isStopping() const noexcept { return stoppedStreamQueued.load(); }

    /** Audio thread, once the stopped stream has faded to silence: drops what is still
        queued of it. Does nothing when there is none; tries again at the next call when
        the queue is busy. Never waits, never allocates. */
    void dropStoppedStream() noexcept;

    /** How long the first packet of a new stream waits at most for a stopped stream's
        fade. The default, 500 ms, holds a 100 ms fade in blocks of any usual size, and an
        owner whose audio is not running delays the new stream by no more. */
    void setStoppedStreamWait(std::chrono::milliseconds wait) noexcept { stoppedStreamWait = wait; }

    /** The newest stream's port (the first port when there is no stream). */
    unsigned short getPort();
    void requestReset() noexcept { resetRequested = true; }

    /** What went wrong with the stream, counted on the audio and receive threads. */
    struct Trouble
    {
        std::uint64_t dryRuns = 0;       // times the stream ran out and later went on
        std::uint64_t silentBlocks = 0;  // reads played (partly) silent for want of data
        std::uint64_t silentFrames = 0;  // frames of silence those reads played
        std::uint64_t busyBlocks = 0;    // blocks played silent because the queue was busy
        std::uint64_t busyFrames = 0;    // frames of silence those blocks played
        std::uint64_t overflows = 0;     // times the queue was full and started again
        std::uint64_t framesDropped = 0; // frames thrown away by those restarts
        std::uint64_t undecodable = 0;   // packets dropped because they did not decrypt and decode

        bool any() const noexcept { return dryRuns + silentBlocks + busyBlocks + overflows + undecodable > 0; }
    };

    /** Takes what was counted since the last call (the counts restart from 0). Any thread;
        lock-free. */
    Trouble takeTrouble() noexcept;

    /** How long, in frames of playback without a new packet, the audio side waits before it
        plays queued frames that do not fill a whole read: the end of a stream, or a sender
        that stalled (a stream still pre-buffering waits as long as the pre-buffer lasts).
        Nothing is thrown away either way; a stream that goes on later continues behind
        what was played. */
    static constexpr std::uint64_t endOfStreamWaitFrames = 4410;

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    SampleFifo& getSampleFifo() noexcept { return sampleFifo; }

    /** Decrypts and decodes one audio payload into interleaved 16-bit samples. `*outBytes`
        gives the room at `out` on entry and the bytes written on return. */
    bool decryptAndDecode(std::uint8_t* out, std::size_t* outBytes, const std::uint8_t* payload, std::size_t size);

    /** What the receive thread does with one datagram from `source` to the newest
        stream's port. Public so that the per-packet path can be measured without a socket;
        call it only while the receive thread is not running. */
    void handleDatagram(const std::uint8_t* data, std::size_t size, const asio::ip::udp::endpoint& source);

    /** Ports, one socket each: the stream that plays, one that waits, and one that gave
        way last, so that what is still on its way to a replaced stream never reaches a
        newer one. */
    static constexpr std::size_t numPorts = 3;

    static constexpr std::size_t receiveBufferSize = 2048;
    /** The socket's buffer, asked of the system: room for bursts of some thousands of
        datagrams. */
    static constexpr int socketReceiveBufferBytes = 4 * 1024 * 1024;
    static constexpr std::size_t aesBlockSize = 16;

private:
    struct CipherContextDeleter
    {
        void operator()(evp_cipher_ctx_st* context) const noexcept;
    };
    using CipherContext = std::unique_ptr<evp_cipher_ctx_st, CipherContextDeleter>;

    /** One audio packet, as it arrived. */
    struct Arrival
    {
        const Rtp::Header& header;
        const asio::ip::udp::endpoint& source;
        bool retransmitted;
    };

    /** One stream's port and parameters. */
    struct Stream
    {
        StreamId id = 0;
        std::size_t port = 0; // index into `sockets`
        juce::MemoryBlock aesIv;
        CipherContext aesKey; // null until a valid key is set
        ALACSpecificConfig alacConfig {};
        AlacDecoder alacDecoder;
        unsigned short controlPort = 0; // 0: not named yet
        std::optional<asio::ip::udp::endpoint> resendEndpoint;
        std::optional<RtpFlushPoint> flushPoint; // flushed before its first packet
    };

    /** A packet too far ahead for the queue, waiting for the packets that confirm it. */
    struct PendingJump
    {
        std::uint64_t lastTimestamp = 0;
        int confirmations = 0;
    };

    /** Opens and binds the socket; returns the receive buffer the system granted it. */
    int openSocket(asio::ip::udp::socket& socket);
    int enlargeReceiveBuffer(asio::ip::udp::socket& socket);
    void run() override;
    void handleDatagramOn(std::size_t port, const std::uint8_t* data, std::size_t size,
                          const asio::ip::udp::endpoint& source);
    void processAudioPacket(std::size_t port, const Arrival& arrival, const std::uint8_t* payload, std::size_t size);
    /** The stream whose port it is, waiting or playing; null when none (decoderLock held). */
    Stream* streamBoundTo(std::size_t port) const noexcept;
    /** The stream a packet to the port belongs to (decoderLock held): the one that waits
        when the packet would begin it, else the one that plays there; null when none. */
    Stream* streamAtPort(std::size_t port);
    Stream* streamWithId(StreamId id);
    /** The stream that waits, else the one that plays; null when there is none
        (decoderLock held). */
    Stream* newestLocked() const noexcept;
    /** The newest stream, made on the first port when there is none (decoderLock held). */
    Stream& newestStreamLocked();
    /** What plays gives way to a stream that begins: heard and still queued, it fades out
        first (decoderLock held). True when the new stream must wait for the fade. */
    bool giveWay();
    /** Waits (bounded) until the stopped stream's fade has ended and its tail is dropped. */
    void awaitStoppedStreamDrop();
    /** The waiting stream, or the one that plays restarted, begins (decoderLock held). */
    void beginStream(Stream& stream, std::size_t port);
    bool stopActiveLocked();
    /** Where on the stream's timeline the packet belongs, or nothing when it is not taken.
        Moves nothing of the stream; takes in a reset request (decoderLock held). */
    std::optional<std::uint64_t> placeOnTimeline(const Arrival& arrival);
    bool sentBeforeFlush(const Rtp::Header& header) const;
    /** Queues a decoded packet and moves the stream's bookkeeping (decoderLock held). */
    void queueDecoded(const Arrival& arrival, std::uint64_t timestamp, std::size_t frames);
    bool confirmsJump(std::uint64_t timestamp);
    void restartQueueAt(std::uint64_t timestamp, std::size_t frames);
    void checkForGap(std::uint64_t seq, std::uint64_t timestamp);
    /** Reads up to `total` frames into the block; returns how many came from the stream. */
    std::size_t readBlock(float* left, float* right, std::size_t total, bool nothingMoreInTime);
    void countShortfall(std::size_t total, std::size_t served) noexcept;
    /** Decrypts one payload into the stream's decoder's input buffer (decoderLock held). */
    static bool decryptLocked(Stream& stream, const std::uint8_t* payload, std::size_t size);
    /** Decrypts and decodes one payload into `floatSamples` (decoderLock held). */
    bool decryptAndDecodeLocked(Stream& stream, const std::uint8_t* payload, std::size_t size, std::size_t& frames);
    static std::size_t maxFrames(const Stream& stream) noexcept;
    /** Frames per packet of the stream that plays, at least 1 (decoderLock held). */
    std::uint64_t frameLengthLocked() const noexcept;
    void requestResend(std::uint64_t seq, std::uint64_t missing, std::size_t frameLength);
    bool isFromPeer(const asio::ip::address& source);
    static CipherContext makeDecryptContext(const juce::MemoryBlock& key);
    /** Checks a stream's parameters, logging why they are refused. */
    static CipherContext validParameters(const juce::MemoryBlock& iv, const juce::MemoryBlock& key,
                                         const ALACSpecificConfig& config);
    static bool setParameters(Stream& stream, const juce::MemoryBlock& iv, CipherContext key,
                              const ALACSpecificConfig& config);

    std::mutex decoderLock;
    std::vector<asio::ip::udp::socket> sockets;
    // The stream that plays and the one that waits for its first packet (decoderLock).
    std::unique_ptr<Stream> active;
    std::unique_ptr<Stream> waiting;
    std::size_t lastGaveWayPort = numPorts; // the port of the stream that gave way last
    StreamId lastStreamId = 0;
    unsigned short controlPortForFirstStream = 0; // named before any stream existed
    std::vector<std::int16_t> pcmBuffer; // for decryptAndDecode only
    std::vector<float> floatSamples;
    SampleFifo sampleFifo;
    std::vector<float> interleavedBuffer;
    bool audioTaken = false; // under decoderLock
    std::atomic<bool> resetRequested { true };
    std::atomic<bool> streamEnded { false }; // written under decoderLock
    // What a stopped stream left queued, not yet dropped. Set under decoderLock; cleared by
    // the drop under the FIFO's read lock, or by a restart of the queue before its reset
    // takes that lock.
    std::atomic<bool> stoppedStreamQueued { false };
    std::atomic<std::chrono::milliseconds> stoppedStreamWait { std::chrono::milliseconds(500) };

    // The audio side's view of the stream (audio thread only).
    std::uint64_t lastSeenWritePosition = 0;
    std::uint64_t framesSinceWrite = 0;   // frames pulled since the write position last moved
    bool runningDry = false;              // reads have fallen short since the last whole one
    std::uint64_t dryBlocks = 0;
    std::uint64_t dryFrames = 0;

    // Counted on the audio and receive threads, taken by takeTrouble.
    std::atomic<std::uint64_t> dryRunCount { 0 };
    std::atomic<std::uint64_t> silentBlockCount { 0 };
    std::atomic<std::uint64_t> silentFrameCount { 0 };
    std::atomic<std::uint64_t> busyBlockCount { 0 };
    std::atomic<std::uint64_t> busyFrameCount { 0 };
    std::atomic<std::uint64_t> overflowCount { 0 };
    std::atomic<std::uint64_t> droppedFrameCount { 0 };
    std::atomic<std::uint64_t> undecodableCount { 0 };

    std::mutex peerMutex;
    std::optional<asio::ip::address> peerAddress;

    // The stream's bookkeeping, under decoderLock.
    bool restartPending = true;                         // the next decoded audio packet starts the timeline
    std::optional<RtpFlushPoint> flushPoint;            // while restarting after a flush
    std::optional<std::uint64_t> lastAudioTimestamp;    // the timeline's newest packet, unwrapped
    std::optional<PendingJump> pendingJump;
    std::optional<asio::ip::udp::endpoint> audioSource; // where the stream's audio comes from

    int wakePipe[2] = { -1, -1 }; // written by the destructor to wake the receive thread
};

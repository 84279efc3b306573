#include "airplay/RtpReceiver.h"

#include "network/IpAddress.h"
#include "qsl-common-cpp/logging/Log.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace
{
constexpr int stopTimeoutMs = 1000;
constexpr int defaultBlockFrames = 1024;
constexpr std::size_t channels = SampleFifo::numChannels;

// A jump ahead of the timeline that the queue cannot hold is taken once this many packets
// have followed it, each at most `maxConfirmingStep` packets after the one before.
constexpr int jumpConfirmations = 2;
constexpr std::uint64_t maxConfirmingStep = 8;

// Packets count as sent before a flush point only within this distance of it: a sender that
// starts numbering afresh after a flush is not refused for ever.
constexpr std::uint64_t flushWindowFrames = 2 * SampleFifo::capacityFrames;

// The receiver plays stereo 16-bit streams; the decoder checks the rest.
bool isStereo16(const ALACSpecificConfig& config)
{
    return config.numChannels == channels && config.bitDepth == 16;
}

// Copying an empty juce::MemoryBlock passes a null pointer to memcpy; replaceAll does not.
void copyBlock(juce::MemoryBlock& to, const juce::MemoryBlock& from)
{
    to.replaceAll(from.getData(), from.getSize());
}
} // namespace

void RtpReceiver::CipherContextDeleter::operator()(evp_cipher_ctx_st* context) const noexcept
{
    EVP_CIPHER_CTX_free(context);
}

RtpReceiver::CipherContext RtpReceiver::makeDecryptContext(const juce::MemoryBlock& key)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (context == nullptr || key.getSize() != aesBlockSize
        || EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, static_cast<const unsigned char*>(key.getData()),
                              nullptr)
               != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return nullptr;
    return context;
}

RtpReceiver::RtpReceiver(asio::io_context& ioContext)
    : juce::Thread("RtpReceiver"),
      pcmBuffer(AlacDecoder::maxFrameLength * channels),
      floatSamples(AlacDecoder::maxFrameLength * channels),
      interleavedBuffer(defaultBlockFrames * channels)
{
    sockets.reserve(numPorts);
    auto granted = socketReceiveBufferBytes;
    for (std::size_t i = 0; i < numPorts; ++i)
    {
        auto& socket = sockets.emplace_back(ioContext);
        granted = std::min(granted, openSocket(socket));
        // The receive thread waits in poll() on the sockets and on the wake-up pipe, so the
        // destructor can end it without closing a socket under its feet.
        socket.non_blocking(true);
    }
    if (granted < socketReceiveBufferBytes)
        LOG_INFO("RTP receive buffer: {} bytes of the {} asked for (the system's limit, net.core.rmem_max, is lower)",
                 granted, socketReceiveBufferBytes);

    if (::pipe(wakePipe) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    for (int fd : wakePipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
}

int RtpReceiver::openSocket(asio::ip::udp::socket& socket)
{
    asio::error_code error;
    socket.open(asio::ip::udp::v6(), error);
    if (!error)
    {
        // One socket serves IPv4 senders too, whatever the system's default for new sockets.
        asio::error_code ignored;
        socket.set_option(asio::ip::v6_only(false), ignored);
        socket.bind(asio::ip::udp::endpoint(asio::ip::address_v6::any(), 0), error);
        if (!error)
            return enlargeReceiveBuffer(socket);
    }
    if (!isAddressFamilyUnavailable(error))
        throw asio::system_error(error);

    asio::error_code ignored;
    socket.close(ignored);
    if (&socket == &sockets.front())
        LOG_INFO("IPv6 is not available, receiving RTP on IPv4 only");
    socket.open(asio::ip::udp::v4());
    socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
    return enlargeReceiveBuffer(socket);
}

int RtpReceiver::enlargeReceiveBuffer(asio::ip::udp::socket& socket)
{
    // The default buffer holds some 90 datagrams: a burst of other traffic to this port (a
    // flood from the sender's address) overruns it and genuine packets are lost. The system
    // grants at most its limit for unprivileged sockets (net.core.rmem_max).
    asio::error_code error;
    socket.set_option(asio::socket_base::receive_buffer_size(socketReceiveBufferBytes), error);
    asio::socket_base::receive_buffer_size granted;
    socket.get_option(granted, error);
    // Linux reports twice what it grants, the rest being its own bookkeeping.
    return error ? 0 : granted.value() / 2;
}

RtpReceiver::~RtpReceiver()
{
    signalThreadShouldExit();
    const char wake = 1;
    [[maybe_unused]] const auto written = ::write(wakePipe[1], &wake, 1);
    if (!stopThread(stopTimeoutMs))
        LOG_WARN("Forcibly killed RtpReceiver thread after waiting {}ms", stopTimeoutMs);

    for (auto& socket : sockets)
    {
        asio::error_code error;
        socket.close(error);
        if (error)
            LOG_INFO("Failed to shutdown or close the socket: {}", error.message());
    }
    for (int fd : wakePipe)
        ::close(fd);
}

bool RtpReceiver::start()
{
    std::lock_guard lock(decoderLock);
    if (isThreadRunning())
    {
        LOG_INFO("RtpReceiver already running, not starting");
        return false;
    }
    if (!startThread())
    {
        LOG_ERROR("Failed to start the RtpReceiver thread");
        return false;
    }
    asio::error_code error;
    const auto endpoint = sockets.front().local_endpoint(error);
    LOG_INFO("Started UDP server with local endpoint: {}:{}", endpoint.address().to_string(), endpoint.port());
    return true;
}

RtpReceiver::Stream* RtpReceiver::newestLocked() const noexcept
{
    return waiting != nullptr ? waiting.get() : active.get();
}

RtpReceiver::Stream& RtpReceiver::newestStreamLocked()
{
    if (auto* newest = newestLocked())
        return *newest;
    active = std::make_unique<Stream>();
    active->id = ++lastStreamId;
    return *active;
}

RtpReceiver::Stream* RtpReceiver::streamWithId(StreamId id)
{
    if (id == 0)
        return nullptr;
    if (active != nullptr && active->id == id)
        return active.get();
    if (waiting != nullptr && waiting->id == id)
        return waiting.get();
    return nullptr;
}

unsigned short RtpReceiver::getPort()
{
    std::lock_guard lock(decoderLock);
    const auto* newest = newestLocked();
    asio::error_code error;
    return sockets[newest != nullptr ? newest->port : 0].local_endpoint(error).port();
}

unsigned short RtpReceiver::getPort(StreamId id)
{
    std::lock_guard lock(decoderLock);
    const auto* stream = streamWithId(id);
    if (stream == nullptr)
        return 0;
    asio::error_code error;
    return sockets[stream->port].local_endpoint(error).port();
}

void RtpReceiver::setAesIv(const juce::MemoryBlock& iv)
{
    std::lock_guard lock(decoderLock);
    copyBlock(newestStreamLocked().aesIv, iv);
    if (iv.getSize() != aesBlockSize)
        LOG_ERROR("Invalid AES IV data");
}

void RtpReceiver::setAesKey(const juce::MemoryBlock& key)
{
    std::lock_guard lock(decoderLock);
    auto& stream = newestStreamLocked();
    stream.aesKey.reset();
    if (key.getSize() != aesBlockSize)
    {
        LOG_ERROR("Invalid AES key data");
        return;
    }
    stream.aesKey = makeDecryptContext(key);
    if (stream.aesKey == nullptr)
        LOG_ERROR("Failed to set decrypt key");
}

void RtpReceiver::setAlacSpecificConfig(const ALACSpecificConfig& config)
{
    std::lock_guard lock(decoderLock);
    auto& stream = newestStreamLocked();
    stream.alacConfig = config;
    if (!isStereo16(config) || !stream.alacDecoder.init(config))
    {
        // Packets are dropped until a configuration is accepted.
        stream.alacDecoder.reset();
        LOG_ERROR("Failed to initialse ALAC Decoder");
    }
}

RtpReceiver::CipherContext RtpReceiver::validParameters(const juce::MemoryBlock& iv, const juce::MemoryBlock& key,
                                                        const ALACSpecificConfig& config)
{
    if (iv.getSize() != aesBlockSize)
    {
        LOG_ERROR("Invalid AES IV data");
        return nullptr;
    }
    if (key.getSize() != aesBlockSize)
    {
        LOG_ERROR("Invalid AES key data");
        return nullptr;
    }
    auto context = makeDecryptContext(key);
    if (context == nullptr)
        LOG_ERROR("Failed to set decrypt key");
    else if (!isStereo16(config))
    {
        LOG_ERROR("Failed to initialse ALAC Decoder");
        return nullptr;
    }
    return context;
}

bool RtpReceiver::setParameters(Stream& stream, const juce::MemoryBlock& iv, CipherContext key,
                                const ALACSpecificConfig& config)
{
    if (!stream.alacDecoder.init(config))
    {
        LOG_ERROR("Failed to initialse ALAC Decoder");
        return false;
    }
    copyBlock(stream.aesIv, iv);
    stream.aesKey = std::move(key);
    stream.alacConfig = config;
    return true;
}

bool RtpReceiver::setStreamParameters(const juce::MemoryBlock& iv, const juce::MemoryBlock& key,
                                      const ALACSpecificConfig& config)
{
    auto context = validParameters(iv, key, config);
    if (context == nullptr)
        return false;
    std::lock_guard lock(decoderLock);
    return setParameters(newestStreamLocked(), iv, std::move(context), config);
}

RtpReceiver::StreamId RtpReceiver::announceStream(const juce::MemoryBlock& iv, const juce::MemoryBlock& key,
                                                  const ALACSpecificConfig& config)
{
    auto context = validParameters(iv, key, config);
    if (context == nullptr)
        return 0;
    auto stream = std::make_unique<Stream>();
    if (!setParameters(*stream, iv, std::move(context), config))
        return 0;

    std::lock_guard lock(decoderLock);
    stream->id = ++lastStreamId;
    if (waiting != nullptr)
    {
        stream->port = waiting->port; // it has not begun: nothing of it has been taken
    }
    else
    {
        // Neither the port of the stream that plays nor that of the one that gave way last,
        // which may still be sending.
        const auto activePort = active != nullptr ? active->port : numPorts;
        stream->port = 0;
        while (stream->port == activePort || stream->port == lastGaveWayPort)
            ++stream->port;
    }
    waiting = std::move(stream);
    return waiting->id;
}

bool RtpReceiver::setControlPort(StreamId id, unsigned short port)
{
    std::lock_guard lock(decoderLock);
    auto* stream = streamWithId(id);
    if (stream != nullptr)
        stream->controlPort = port;
    return stream != nullptr;
}

void RtpReceiver::flush(StreamId id, const RtpFlushPoint& point)
{
    std::lock_guard lock(decoderLock);
    if (waiting != nullptr && waiting->id == id)
    {
        waiting->flushPoint = point; // what it sent before the flush is not taken when it begins
        return;
    }
    if (active == nullptr || active->id != id)
        return;
    // Nothing of the old stream is heard from now on; the reader waits for the new one.
    stoppedStreamQueued = false;
    sampleFifo.reset(sampleFifo.getReadPosition());
    restartPending = true;
    flushPoint = point;
    pendingJump.reset();
}

void RtpReceiver::endStream(StreamId id)
{
    std::lock_guard lock(decoderLock);
    if (active != nullptr && active->id == id)
        streamEnded = true;
}

bool RtpReceiver::stopStream(StreamId id)
{
    std::lock_guard lock(decoderLock);
    if (waiting != nullptr && waiting->id == id)
    {
        lastGaveWayPort = waiting->port;
        waiting.reset();
        return true;
    }
    if (active == nullptr || active->id != id)
        return false;
    streamEnded = true;
    // Nothing is written from here on (packets are refused under decoderLock).
    stoppedStreamQueued = sampleFifo.getQueuedFrames() > 0;
    return true;
}

bool RtpReceiver::hasStreamToPlay()
{
    std::lock_guard lock(decoderLock);
    return waiting != nullptr || (active != nullptr && !streamEnded);
}

RtpReceiver::StreamId RtpReceiver::getNewestStream()
{
    std::lock_guard lock(decoderLock);
    const auto* newest = newestLocked();
    return newest != nullptr ? newest->id : 0;
}

void RtpReceiver::setControlPort(unsigned short port)
{
    std::lock_guard lock(decoderLock);
    newestStreamLocked().controlPort = port;
}

void RtpReceiver::flush(const RtpFlushPoint& point)
{
    flush(getNewestStream(), point);
}

void RtpReceiver::endStream()
{
    endStream(getNewestStream());
}

void RtpReceiver::stopStream()
{
    stopStream(getNewestStream());
}

void RtpReceiver::setPeerAddress(const asio::ip::address& address)
{
    std::lock_guard lock(peerMutex);
    peerAddress = withoutV4Mapping(address);
}

void RtpReceiver::dropStoppedStream() noexcept
{
    if (!stoppedStreamQueued.load())
        return;
    std::unique_lock lock(sampleFifo.getReadLock(), std::try_to_lock);
    if (!lock.owns_lock())
        return;
    // Under the read lock, which every restart of the queue takes: while the flag is still
    // set, the queue holds the stopped stream and nothing of a new one.
    if (stoppedStreamQueued.load())
    {
        sampleFifo.dropQueued();
        stoppedStreamQueued = false;
    }
}

void RtpReceiver::awaitStoppedStreamDrop()
{
    // The first packet of a new stream restarts the queue, which would cut the stopped
    // stream's fade short (a click). It waits for the fade, bounded: an owner whose audio
    // is not running never drops anything.
    const auto deadline = std::chrono::steady_clock::now() + stoppedStreamWait.load();
    while (stoppedStreamQueued.load() && !threadShouldExit() && std::chrono::steady_clock::now() < deadline)
        juce::Thread::sleep(1);
}

RtpReceiver::Trouble RtpReceiver::takeTrouble() noexcept
{
    Trouble trouble;
    trouble.dryRuns = dryRunCount.exchange(0, std::memory_order_relaxed);
    trouble.silentBlocks = silentBlockCount.exchange(0, std::memory_order_relaxed);
    trouble.silentFrames = silentFrameCount.exchange(0, std::memory_order_relaxed);
    trouble.busyBlocks = busyBlockCount.exchange(0, std::memory_order_relaxed);
    trouble.busyFrames = busyFrameCount.exchange(0, std::memory_order_relaxed);
    trouble.overflows = overflowCount.exchange(0, std::memory_order_relaxed);
    trouble.framesDropped = droppedFrameCount.exchange(0, std::memory_order_relaxed);
    trouble.undecodable = undecodableCount.exchange(0, std::memory_order_relaxed);
    return trouble;
}

bool RtpReceiver::isFromPeer(const asio::ip::address& source)
{
    std::lock_guard lock(peerMutex);
    return !peerAddress || *peerAddress == withoutV4Mapping(source);
}

void RtpReceiver::run()
{
    juce::Thread::setCurrentThreadName("RTP Receiver thread");
    std::array<std::uint8_t, receiveBufferSize> buffer {};
    std::array<pollfd, numPorts + 1> waits {};
    for (std::size_t i = 0; i < numPorts; ++i)
        waits[i] = { sockets[i].native_handle(), POLLIN, 0 };
    waits[numPorts] = { wakePipe[0], POLLIN, 0 };

    while (!threadShouldExit())
    {
        if (::poll(waits.data(), waits.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            LOG_ERROR("RTP receive error, receiving stops: {}", std::strerror(errno));
            return;
        }
        if (threadShouldExit() || waits[numPorts].revents != 0)
            return;

        for (std::size_t port = 0; port < numPorts; ++port)
        {
            if (waits[port].revents == 0)
                continue;
            // Everything that waits is read before the next wait: one datagram per wake-up
            // lets a burst fill the socket's buffer while the thread sleeps in between.
            for (;;)
            {
                asio::ip::udp::endpoint source;
                asio::error_code error;
                const auto size = sockets[port].receive_from(asio::buffer(buffer), source, 0, error);
                if (error == asio::error::would_block || error == asio::error::try_again)
                    break;
                if (error == asio::error::interrupted || error == asio::error::connection_refused)
                    continue;
                if (error)
                {
                    LOG_ERROR("RTP receive error, receiving stops: {}", error.message());
                    return;
                }
                if (threadShouldExit())
                    return;

                try
                {
                    handleDatagramOn(port, buffer.data(), size, source);
                }
                catch (const std::exception& e)
                {
                    LOG_ERROR("RTP packet dropped: {}", e.what());
                }
                catch (...)
                {
                    LOG_ERROR("RTP packet dropped: unknown exception");
                }
            }
        }
    }
}

void RtpReceiver::handleDatagram(const std::uint8_t* data, std::size_t size, const asio::ip::udp::endpoint& source)
{
    std::size_t port = 0;
    {
        std::lock_guard lock(decoderLock);
        if (const auto* newest = newestLocked())
            port = newest->port;
    }
    handleDatagramOn(port, data, size, source);
}

void RtpReceiver::handleDatagramOn(std::size_t port, const std::uint8_t* data, std::size_t size,
                                   const asio::ip::udp::endpoint& source)
{
    if (size < 12 || !isFromPeer(source.address()))
        return;

    const auto header = Rtp::Header::fromPacket(data, size);
    switch (header.payloadType)
    {
    case Rtp::sync:
    {
        {
            // The sync packets of a stream come to its own port, from its control port.
            std::lock_guard lock(decoderLock);
            auto* stream = streamBoundTo(port);
            if (stream == nullptr || stream->controlPort == 0 || source.port() != stream->controlPort)
                return;
            stream->resendEndpoint = source;
        }
        if (onSyncReceived)
            onSyncReceived(static_cast<double>(header.ts));
        break;
    }
    case Rtp::retransmittedAudio:
        if (size >= 16)
            processAudioPacket(port, { header, source, true }, data + 16, size - 16);
        break;
    case Rtp::audio:
        processAudioPacket(port, { header, source, false }, data + 12, size - 12);
        break;
    default:
        LOG_INFO("Received unknown RTP packet");
        break;
    }
}

RtpReceiver::Stream* RtpReceiver::streamBoundTo(std::size_t port) const noexcept
{
    // The stream that plays and the one that waits never share a port.
    if (active != nullptr && active->port == port)
        return active.get();
    if (waiting != nullptr && waiting->port == port)
        return waiting.get();
    return nullptr; // a stream that gave way, or none
}

RtpReceiver::Stream* RtpReceiver::streamAtPort(std::size_t port)
{
    // A sender that ended its stream may send the next one to the same port, ignoring the
    // port that its new SETUP named: once the stream there is over, that is the new one.
    if (waiting != nullptr && active != nullptr && active->port == port && streamEnded)
        return waiting.get();
    return streamBoundTo(port);
}

void RtpReceiver::processAudioPacket(std::size_t port, const Arrival& arrival, const std::uint8_t* payload,
                                     std::size_t size)
{
    std::unique_lock lock(decoderLock);
    auto* stream = streamAtPort(port);
    if (stream == nullptr)
        return;
    // Only packets that were asked for are resent, from the control port SETUP named.
    if (arrival.retransmitted && (stream != active.get() || arrival.source.port() != stream->controlPort))
        return;

    std::size_t frames = 0;
    const auto decodes = [&] {
        if (decryptAndDecodeLocked(*stream, payload, size, frames))
            return true;
        undecodableCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    };
    if (stream == active.get() && !resetRequested.load())
    {
        const auto timestamp = placeOnTimeline(arrival);
        if (timestamp && decodes())
            queueDecoded(arrival, *timestamp, frames);
        return;
    }

    // A stream begins with its first packet that decodes, with its own parameters. Nothing
    // before a stream's start can have been asked for.
    if (arrival.retransmitted || !decodes())
        return;
    if (giveWay())
    {
        const auto id = stream->id;
        lock.unlock();
        awaitStoppedStreamDrop();
        lock.lock();
        stream = streamAtPort(port);
        if (stream == nullptr || stream->id != id)
            return; // replaced while the old one faded; it was decoded with parameters now gone
    }
    beginStream(*stream, port);
    if (const auto timestamp = placeOnTimeline(arrival))
        queueDecoded(arrival, *timestamp, frames);
}

bool RtpReceiver::giveWay()
{
    // What is being heard fades out rather than being cut (a click); a stream not yet
    // heard (still pre-buffering) goes at once.
    if (!stoppedStreamQueued.load() && !sampleFifo.isPrebuffering() && sampleFifo.getQueuedFrames() > 0)
    {
        streamEnded = true; // nothing more of it is written
        stoppedStreamQueued = true;
    }
    return stoppedStreamQueued.load();
}

void RtpReceiver::beginStream(Stream& stream, std::size_t port)
{
    if (&stream == waiting.get())
    {
        if (active != nullptr && active->port != port)
            lastGaveWayPort = active->port;
        active = std::move(waiting);
        active->port = port; // where its sender sends it
        flushPoint = std::exchange(active->flushPoint, std::nullopt);
    }
    else
    {
        flushPoint.reset();
    }
    // Its timestamps are unrelated to the last stream's, and it may come from another
    // socket of the sender.
    resetRequested = false;
    streamEnded = false;
    restartPending = true;
    pendingJump.reset();
    audioSource.reset();
}

std::optional<std::uint64_t> RtpReceiver::placeOnTimeline(const Arrival& arrival)
{
    if (streamEnded)
        return std::nullopt; // the sender said it was done; what it sent plays out

    const auto& header = arrival.header;
    if (!arrival.retransmitted && audioSource && arrival.source != *audioSource)
        return std::nullopt;

    // The sender's timestamps are 32-bit and wrap; the FIFO and the gap check count on.
    const auto ts32 = static_cast<std::uint32_t>(header.ts);
    if (restartPending)
    {
        // Nothing before the new start can be asked for, and what was in flight when the
        // sender flushed belongs to the old stream.
        if (arrival.retransmitted || (flushPoint && sentBeforeFlush(header)))
            return std::nullopt;
        return ts32;
    }

    const auto reference = lastAudioTimestamp.value_or(ts32);
    const auto delta = static_cast<std::int32_t>(ts32 - static_cast<std::uint32_t>(reference));
    if (delta < 0 && static_cast<std::uint64_t>(-static_cast<std::int64_t>(delta)) > reference)
        return std::nullopt; // before the start of this stream's timeline
    const auto timestamp = reference + static_cast<std::uint64_t>(static_cast<std::int64_t>(delta));

    // Only packets that were asked for are resent: never one ahead of the timeline.
    if (arrival.retransmitted && timestamp > reference)
        return std::nullopt;
    return timestamp;
}

bool RtpReceiver::sentBeforeFlush(const Rtp::Header& header) const
{
    const auto frameLength = frameLengthLocked();
    if (flushPoint->seq)
    {
        const auto behind = static_cast<std::uint16_t>(*flushPoint->seq - header.seq);
        if (behind != 0 && behind <= flushWindowFrames / frameLength)
            return true;
    }
    if (flushPoint->rtpTime)
    {
        const auto behind = static_cast<std::uint32_t>(*flushPoint->rtpTime - header.ts);
        if (behind != 0 && behind <= flushWindowFrames)
            return true;
    }
    return false;
}

void RtpReceiver::queueDecoded(const Arrival& arrival, std::uint64_t timestamp, std::size_t frames)
{
    if (!std::exchange(audioTaken, true) && onAudioTaken)
        onAudioTaken();
    if (restartPending)
    {
        restartPending = false;
        flushPoint.reset();
        if (!audioSource)
            audioSource = arrival.source;
        restartQueueAt(timestamp, frames);
        return;
    }

    const auto result = sampleFifo.write(floatSamples.data(), frames, timestamp);
    if (arrival.retransmitted)
        return; // fills a hole, or is dropped; it never moves the stream

    if (result == SampleFifo::Result::overflow)
    {
        // The next packet of the timeline: the reader is more than a ring behind (or gone),
        // so the queue starts again here. Anything further ahead is a jump, which the
        // packets after it must confirm.
        const auto frameLength = frameLengthLocked();
        if (timestamp <= *lastAudioTimestamp + frameLength || confirmsJump(timestamp))
        {
            overflowCount.fetch_add(1, std::memory_order_relaxed);
            droppedFrameCount.fetch_add(sampleFifo.getQueuedFrames(), std::memory_order_relaxed);
            restartQueueAt(timestamp, frames);
        }
        return;
    }

    // Taken (or too late to play): the timeline goes on from here.
    pendingJump.reset();
    checkForGap(arrival.header.seq, timestamp);
}

bool RtpReceiver::confirmsJump(std::uint64_t timestamp)
{
    const auto frameLength = frameLengthLocked();
    if (pendingJump && timestamp > pendingJump->lastTimestamp
        && timestamp - pendingJump->lastTimestamp <= maxConfirmingStep * frameLength)
    {
        pendingJump->lastTimestamp = timestamp;
        return ++pendingJump->confirmations >= jumpConfirmations;
    }
    pendingJump = PendingJump { timestamp, 0 };
    return false;
}

void RtpReceiver::restartQueueAt(std::uint64_t timestamp, std::size_t frames)
{
    // The packets before this one could never be played in time: nothing is asked for.
    pendingJump.reset();
    lastAudioTimestamp = timestamp;
    stoppedStreamQueued = false; // whatever a stopped stream left goes with the reset
    sampleFifo.reset(timestamp);
    sampleFifo.write(floatSamples.data(), frames, timestamp);
}

void RtpReceiver::checkForGap(std::uint64_t seq, std::uint64_t timestamp)
{
    // Gap check: audio packets only; retransmissions never take part. An older packet does
    // not move the reference back, or the next packet in order would ask again for packets
    // that already arrived.
    const auto previous = lastAudioTimestamp.value_or(timestamp);
    lastAudioTimestamp = std::max(previous, timestamp);
    const auto frameLength = active != nullptr ? static_cast<std::size_t>(active->alacConfig.frameLength) : 0;
    if (timestamp <= previous || frameLength == 0)
        return;
    const auto gap = (timestamp - previous) / frameLength;
    if (gap >= 2)
        requestResend(seq, gap - 1, frameLength);
}

void RtpReceiver::requestResend(std::uint64_t seq, std::uint64_t missing, std::size_t frameLength)
{
    // More than a ring's worth of packets could never be played in time; beyond that
    // bound, only the most recent packets can still be played.
    const auto maxPackets = std::max<std::size_t>(SampleFifo::capacityFrames / frameLength, 1);
    const auto range = Rtp::resendRangeBefore(seq, missing, maxPackets);

    if (active == nullptr || !active->resendEndpoint)
    {
        LOG_ERROR("Request packet resend error: {}", "no sync packet has arrived yet, so there is no address to send to");
        return;
    }
    juce::MemoryOutputStream request(8);
    Rtp::writeResendRequest(range.first, range.count, request);
    asio::error_code error;
    sockets[active->port].send_to(asio::buffer(request.getData(), request.getDataSize()), *active->resendEndpoint, 0,
                                  error);
    if (error)
        LOG_ERROR("Request packet resend error: {}", error.message());
}

bool RtpReceiver::decryptLocked(Stream& stream, const std::uint8_t* payload, std::size_t size)
{
    if (stream.aesKey == nullptr || stream.aesIv.getSize() != aesBlockSize || payload == nullptr || size == 0
        || size > receiveBufferSize)
        return false;

    // Straight into the decoder's input: no copy between decryption and decoding. Every
    // packet starts from the stream's IV: CBC chaining never crosses packets. The tail that
    // does not fill a block travels in clear.
    auto* decrypted = stream.alacDecoder.inputBuffer();
    const auto aligned = size / aesBlockSize * aesBlockSize;
    if (aligned > 0)
    {
        int produced = 0;
        if (EVP_DecryptInit_ex(stream.aesKey.get(), nullptr, nullptr, nullptr,
                               static_cast<const unsigned char*>(stream.aesIv.getData()))
                != 1
            || EVP_DecryptUpdate(stream.aesKey.get(), decrypted, &produced, payload, static_cast<int>(aligned)) != 1
            || static_cast<std::size_t>(produced) != aligned)
            return false;
    }
    std::memcpy(decrypted + aligned, payload + aligned, size - aligned);
    return true;
}

std::size_t RtpReceiver::maxFrames(const Stream& stream) noexcept
{
    return std::min<std::size_t>(stream.alacConfig.frameLength, AlacDecoder::maxFrameLength);
}

std::uint64_t RtpReceiver::frameLengthLocked() const noexcept
{
    return std::max<std::uint64_t>(active != nullptr ? active->alacConfig.frameLength : 0, 1);
}

bool RtpReceiver::decryptAndDecodeLocked(Stream& stream, const std::uint8_t* payload, std::size_t size,
                                         std::size_t& frames)
{
    frames = 0;
    return decryptLocked(stream, payload, size)
           && stream.alacDecoder.decodeInput(size, floatSamples.data(), maxFrames(stream), frames);
}

bool RtpReceiver::decryptAndDecode(std::uint8_t* out, std::size_t* outBytes, const std::uint8_t* payload,
                                   std::size_t size)
{
    if (out == nullptr || outBytes == nullptr)
        return false;
    std::lock_guard lock(decoderLock);
    const auto room = *outBytes;
    *outBytes = 0;
    auto& stream = newestStreamLocked();
    std::size_t frames = 0;
    if (!decryptLocked(stream, payload, size)
        || !stream.alacDecoder.decodeInput(size, pcmBuffer.data(), maxFrames(stream), frames))
        return false;
    const auto bytes = frames * channels * sizeof(std::int16_t);
    if (bytes > room)
        return false;
    std::memcpy(out, pcmBuffer.data(), bytes);
    *outBytes = bytes;
    return true;
}

void RtpReceiver::prepareToPlay(int samplesPerBlockExpected, double)
{
    interleavedBuffer.resize(static_cast<std::size_t>(std::max(samplesPerBlockExpected, 1)) * channels);
}

void RtpReceiver::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();
    if (info.buffer == nullptr || info.buffer->getNumChannels() != static_cast<int>(channels) || info.numSamples < 1)
        return;
    const auto total = static_cast<std::size_t>(info.numSamples);

    std::unique_lock lock(sampleFifo.getReadLock(), std::try_to_lock);
    if (!lock.owns_lock())
    {
        // Silence now, but the block's frames are still used up, or playback would slip
        // one block behind the sender every time the lock is busy.
        sampleFifo.skip(total);
        if (!sampleFifo.isPrebuffering())
        {
            busyBlockCount.fetch_add(1, std::memory_order_relaxed);
            busyFrameCount.fetch_add(total, std::memory_order_relaxed);
        }
        return;
    }

    // The sender is done, or has sent nothing for a while: frames that do not fill a whole
    // read would otherwise wait for ever (and be pulled, stale, by a later smaller read).
    const auto written = sampleFifo.getWritePosition();
    if (written != lastSeenWritePosition)
    {
        lastSeenWritePosition = written;
        framesSinceWrite = 0;
    }
    // A stream still pre-buffering waits as long as the pre-buffer lasts: a sender that
    // sends in bursts must not start playback with too little queued.
    const auto wait = sampleFifo.isPrebuffering() ? std::uint64_t { SampleFifo::prebufferFrames } : endOfStreamWaitFrames;
    const auto nothingMoreInTime = streamEnded.load() || framesSinceWrite >= wait;
    framesSinceWrite += total;

    const auto served = readBlock(info.buffer->getWritePointer(0, info.startSample),
                                  info.buffer->getWritePointer(1, info.startSample), total, nothingMoreInTime);
    countShortfall(total, served);
}

std::size_t RtpReceiver::readBlock(float* left, float* right, std::size_t total, bool nothingMoreInTime)
{
    // A block longer than prepared is read in pieces: the audio thread never allocates.
    const auto pieceFrames = interleavedBuffer.size() / channels;
    std::size_t done = 0;
    while (done < total)
    {
        const auto frames = std::min(pieceFrames, total - done);
        auto got = frames;
        const auto result = sampleFifo.read(interleavedBuffer.data(), frames, nullptr);
        if (result != SampleFifo::Result::ok)
        {
            const auto waiting = result == SampleFifo::Result::notEnoughData || result == SampleFifo::Result::prebuffering;
            // The rest of the block stays silent; the stream goes on from what was taken.
            got = waiting && nothingMoreInTime ? sampleFifo.readAvailable(interleavedBuffer.data(), frames) : 0;
        }
        for (std::size_t i = 0; i < got; ++i)
        {
            left[done + i] = interleavedBuffer[channels * i];
            right[done + i] = interleavedBuffer[channels * i + 1];
        }
        done += got;
        if (got < frames)
            break;
    }
    return done;
}

void RtpReceiver::countShortfall(std::size_t total, std::size_t served) noexcept
{
    if (served == total)
    {
        // The stream goes on: what it missed is counted now. A stream that simply ended
        // never gets here, so its end is not taken for a fault.
        if (runningDry)
        {
            dryRunCount.fetch_add(1, std::memory_order_relaxed);
            silentBlockCount.fetch_add(dryBlocks, std::memory_order_relaxed);
            silentFrameCount.fetch_add(dryFrames, std::memory_order_relaxed);
            runningDry = false;
        }
        return;
    }
    if (served == 0 && sampleFifo.isPrebuffering())
    {
        runningDry = false; // a stream that has not started yet misses nothing
        return;
    }
    if (!runningDry)
    {
        runningDry = true;
        dryBlocks = 0;
        dryFrames = 0;
    }
    ++dryBlocks;
    dryFrames += total - served;
}

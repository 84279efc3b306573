#include "airplay/RtspConnection.h"
#include "network/MessageThreadGate.h"

#include "airplay/AlacDecoder.h"
#include "airplay/AlbumArtDecoder.h"
#include "airplay/AlbumArtWorker.h"
#include "airplay/PeerText.h"
#include "airplay/RtspRequest.h"
#include "airplay/RtspRequestParser.h"
#include "airplay/RtspResponse.h"
#include "network/PeerLogSummary.h"
#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LogText.h"

#include <juce_events/juce_events.h>

#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace
{
const juce::String appleMusicRefusal = "Currently Tandrel does not support Apple Music";

/** Reads a decimal integer the lenient way senders' numbers are read: leading white space
    and a sign, then digits up to the first other character; 0 without digits. Saturates
    instead of overflowing, so a huge value can never pass a range check by wrapping. */
std::int64_t parseInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';

    constexpr auto limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const int digit = text[i] - '0';
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

/** Splits at every separator; adjacent separators give empty tokens, an empty text none. */
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> tokens;
    if (text.empty())
        return tokens;
    for (;;)
    {
        const auto end = text.find(separator);
        tokens.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return tokens;
        text.remove_prefix(end + 1);
    }
}

/** The ALAC parameters of an fmtp attribute ("96 352 0 16 40 10 14 2 255 0 0 44100").
    Every value is checked in full before it is narrowed to its field, so that "272" can
    never pass as a bit depth of 16. */
bool parseFmtp(const juce::String& fmtp, ALACSpecificConfig& config)
{
    const auto text = fmtp.toStdString();
    const auto tokens = split(text, ' ');
    if (tokens.size() < 12)
    {
        LOG_ERROR("Invalid fmtp. ({} parts)", tokens.size());
        return false;
    }

    std::int64_t values[12] {};
    for (std::size_t i = 1; i < 12; ++i)
        values[i] = parseInteger(tokens[i]);

    const auto frameLength = values[1];
    const auto compatibleVersion = values[2];
    const auto bitDepth = values[3];
    const auto numChannels = values[7];
    const auto sampleRate = values[11];
    if (bitDepth != 16)
    {
        LOG_ERROR("Unsupported bit depth ({})", bitDepth);
        return false;
    }
    if (numChannels != 2)
    {
        LOG_ERROR("Unsupported channel count ({})", numChannels);
        return false;
    }
    if (frameLength < 1 || frameLength > AlacDecoder::maxFrameLength)
    {
        LOG_ERROR("Unsupported frame length ({})", frameLength);
        return false;
    }
    if (compatibleVersion != 0)
    {
        LOG_ERROR("Unsupported ALAC version ({})", compatibleVersion);
        return false;
    }
    // Every stream is played as 44.1 kHz audio: any other rate would play at the wrong speed.
    if (sampleRate != 44'100)
    {
        LOG_ERROR("Unsupported sample rate ({})", sampleRate);
        return false;
    }

    config.frameLength = static_cast<std::uint32_t>(frameLength);
    config.compatibleVersion = static_cast<std::uint8_t>(compatibleVersion);
    config.bitDepth = static_cast<std::uint8_t>(bitDepth);
    config.pb = static_cast<std::uint8_t>(values[4]);
    config.mb = static_cast<std::uint8_t>(values[5]);
    config.kb = static_cast<std::uint8_t>(values[6]);
    config.numChannels = static_cast<std::uint8_t>(numChannels);
    config.maxRun = static_cast<std::uint16_t>(values[8]);
    config.maxFrameBytes = static_cast<std::uint32_t>(values[9]);
    config.avgBitRate = static_cast<std::uint32_t>(values[10]);
    config.sampleRate = static_cast<std::uint32_t>(sampleRate);
    return true;
}

/** Decodes standard Base64 after padding it, as senders often leave "=" off. */
bool decodeBase64(juce::String text, juce::MemoryBlock& decoded)
{
    juce::MemoryOutputStream stream(decoded, false);
    return juce::Base64::convertFromBase64(stream, padBase64(text));
}

/** Requests whose body is only ever a short text, and so has a small bound. */
bool carriesOnlyText(const RtspRequest& request)
{
    if (request.method == "ANNOUNCE")
        return true;
    if (request.method != "SET_PARAMETER")
        return false;
    const auto contentType = request.getHeader("Content-Type");
    return contentType == "text/parameters" || contentType == "application/x-dmap-tagged";
}

/** Album art, the one body that may be large (up to the body bound). */
bool carriesAlbumArt(const RtspRequest& request)
{
    return request.method == "SET_PARAMETER" && AlbumArtDecoder::isImageType(request.getHeader("Content-Type"));
}

/** Requests whose body the receiver reads (the short texts and album art); every other
    body is dropped unread. */
bool usesBody(const RtspRequest& request)
{
    return carriesOnlyText(request) || carriesAlbumArt(request);
}
} // namespace

/** One ANNOUNCE, validated in full on the network thread before anything of it reaches
    the message thread, where it is applied in one piece. */
struct RtspConnection::Announcement
{
    SessionDescription description;
    std::string activeRemote;
    juce::MemoryBlock iv;
    juce::MemoryBlock key;
    ALACSpecificConfig config {};
};

/** The network side of a connection: reads and answers the requests. Pending reads hold
    it, so it outlives the connection while a request is being handled; it reaches the
    connection only through calls posted to the message thread. */
class RtspConnection::RequestHandler : public std::enable_shared_from_this<RtspConnection::RequestHandler>
{
public:
    RequestHandler(RtspConnection& owner, asio::ip::tcp::socket&& socket, const juce::MACAddress& mac, Settings s)
        : settings(std::move(s))
        , tcp(std::make_shared<TcpConnection>(std::move(socket), settings.tcpLimits))
        , macAddress(mac)
        , receiverKey(settings.rsaKeyPem)
        , connection(&owner)
    {
    }

    void readNextRequest()
    {
        tcp->asyncReadUntil("\r\n\r\n", 4,
                            [self = shared_from_this()](asio::streambuf& buffer) { self->headRead(buffer); });
    }

    void headRead(asio::streambuf& buffer)
    {
        lastRequestAt = std::chrono::steady_clock::now().time_since_epoch().count();
        RtspRequest request;
        RtspRequestParser parser;
        auto result = parser.parse(request, static_cast<const char*>(buffer.data().data()), buffer.size());
        // The buffer holds the empty line, so a head that still wants more breaks the grammar.
        if (result != RtspRequestParser::Result::complete)
        {
            if (PeerLogSummary::process().admit(tcp->getRemoteAddress()))
                LOG_ERROR("Failed to parse Rtsp request");
            buffer.consume(buffer.size());
            return readNextRequest();
        }
        buffer.consume(parser.getConsumedBytes());

        const auto contentLength = request.getContentLength();
        if (!contentLength)
        {
            if (PeerLogSummary::process().admit(tcp->getRemoteAddress()))
                LOG_ERROR("Invalid Content-Length ({})", qsl::escapeForLog(request.getHeader("Content-Length")));
            return fail();
        }
        const auto length = *contentLength;
        if (length > settings.maxTextBodySize && carriesOnlyText(request))
        {
            if (PeerLogSummary::process().admit(tcp->getRemoteAddress()))
                LOG_WARN("Refusing {} with a body of {} bytes: at most {} are taken for it (uid={})",
                         qsl::escapeForLog(request.method), length, settings.maxTextBodySize, tcp->uid);
            return fail();
        }
        if (length > 0 && !usesBody(request))
        {
            // Answered as before, but the body is dropped as it arrives instead of being
            // held whole: up to the body bound, per connection, for nothing.
            tcp->asyncDiscard(length, [self = shared_from_this(), request = std::move(request)](
                                          asio::streambuf& rest) mutable { self->requestRead(request, rest, 0); });
            return;
        }
        if (length > 0 && carriesAlbumArt(request))
        {
            // Read into a mapping of its own, which the album-art thread takes over and
            // unmaps once the cover is decoded: never copied, and never left resident in
            // a heap after it has gone.
            tcp->asyncReadBody(length, [self = shared_from_this(), request = std::move(request)](
                                           MappedBuffer body) mutable { self->bodyRead(request, std::move(body)); });
            return;
        }
        if (length > buffer.size())
        {
            tcp->asyncRead(length - buffer.size(),
                           [self = shared_from_this(), request = std::move(request), length](asio::streambuf& full) mutable {
                               self->requestRead(request, full, length);
                           });
            return;
        }
        requestRead(request, buffer, length);
    }

    void requestRead(RtspRequest& request, asio::streambuf& buffer, std::size_t length)
    {
        const auto* body = length > 0 ? static_cast<const std::uint8_t*>(buffer.data().data()) : nullptr;
        RtspResponse response;
        if (!handle(request, response, body, length, nullptr))
            return fail();

        buffer.consume(length);
        answer(response);
    }

    void bodyRead(RtspRequest& request, MappedBuffer body)
    {
        RtspResponse response;
        if (!handle(request, response, body.data(), body.size(), &body))
            return fail();
        answer(response);
    }

    bool handle(RtspRequest& request, RtspResponse& response, const std::uint8_t* body, std::size_t length,
                MappedBuffer* mappedBody)
    {
        response.status = 501;
        try
        {
            return handleRtspRequest(tcp->uid, request, response, body, length, mappedBody);
        }
        catch (const std::exception& e)
        {
            LOG_ERROR("Request handling failed: {}", e.what());
        }
        return false;
    }

    void answer(RtspResponse& response)
    {
        const auto& serialized = response.serialize();
        tcp->write(serialized.data(), serialized.size());
        readNextRequest();
    }

    /** A request that failed is not answered: the connection closes and its owner hears.
        The socket closes last, so that once the peer sees it closed this handler touches
        nothing but the socket. */
    void fail()
    {
        postClosedNotice(connection);
        if (!lettingGo) // its owner closed it and knows
            LOG_ERROR("Failed to handle RtspRequest");
        tcp->close();
    }

    /** Closes the connection for its owner, from any thread; a request waiting for the
        owner's decision stops waiting. True when this call closed it. */
    bool letGo()
    {
        if (lettingGo.exchange(true))
            return false;
        {
            std::lock_guard lock(decisionMutex);
            if (const auto waiting = waitingDecision.lock())
                waiting->enqueue(false);
        }
        tcp->close();
        return true;
    }

    static void postClosedNotice(juce::WeakReference<RtspConnection> target)
    {
        MessageThreadGate::post([target] {
            if (auto* c = target.get())
                c->connectionEnded();
        });
    }

    /** `mappedBody`, when set, holds the body in a mapping of its own, which a handler may
        take over. */
    bool handleRtspRequest(int uid, RtspRequest& request, RtspResponse& response, const std::uint8_t* body,
                           std::size_t length, MappedBuffer* mappedBody)
    {
        const auto cseq = request.headers.find("CSeq");
        if (cseq != request.headers.end())
            response.headers["CSeq"] = cseq->second;

        const auto challenge = request.headers.find("Apple-Challenge");
        if (challenge != request.headers.end())
        {
            std::string answer;
            if (!receiverKey.appleChallenge(challenge->second, tcp->getLocalAddress(), macAddress, answer))
            {
                LOG_ERROR("Generating response from Apple Challenge failed");
                return false;
            }
            response.headers["Apple-Response"] = answer;
        }
        response.headers["Audio-Jack-Status"] = "connected; type=analog";

        const auto& method = request.method;
        if (method == "OPTIONS")
            return handleOptionsRequest(response);
        if (method == "ANNOUNCE")
            return handleAnnounceRequest(uid, request, response, body, length);
        if (method == "SETUP")
            return handleSetupRequest(uid, request, response);
        if (method == "GET_PARAMETER")
            return handleGetParameterRequest(response);
        if (method == "SET_PARAMETER")
            return handleSetParameterRequest(request, response, body, length, mappedBody);
        if (method == "RECORD")
            return handleRecordRequest(request, response);
        if (method == "FLUSH")
            return handleFlushRequest(request, response);
        if (method == "TEARDOWN")
            return handleTeardownRequest(request, response);

        if (PeerLogSummary::process().admit(tcp->getRemoteAddress()))
            LOG_WARN("Unknown request ({})", qsl::escapeForLog(method));
        return false;
    }

    bool handleOptionsRequest(RtspResponse& response)
    {
        response.status = 200;
        response.headers["Public"] =
            "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER, POST, GET";
        response.headers["Server"] = "AirTunes/130.14";
        return true;
    }

    bool handleAnnounceRequest(int, RtspRequest& request, RtspResponse& response, const unsigned char* body,
                               unsigned long length)
    {
        if (body == nullptr || length == 0)
        {
            LOG_ERROR("Expected content");
            return false;
        }

        if (request.getHeader("User-Agent").rfind("Music/", 0) == 0)
        {
            response.status = 403;
            MessageThreadGate::post([target = connection] {
                if (auto* c = target.get(); c != nullptr && c->onConnectionRefused)
                    c->onConnectionRefused(c, appleMusicRefusal);
            });
            LOG_WARN("Refusing to connect to Apple Music");
            return false;
        }

        const auto dacpIdText = request.getHeader("DACP-ID");
        const auto announced = DacpId::fromHex(dacpIdText);
        if (!announced.isValid())
        {
            LOG_ERROR("Invalid DACP-ID: {}", qsl::escapeForLog(dacpIdText));
            return false;
        }

        auto announcement = std::make_shared<Announcement>();
        announcement->activeRemote = request.getHeader("Active-Remote");
        if (!readAnnouncement(body, length, *announcement))
            return false;

        if (!askForDacpIdDecision(announced))
            return false;
        tcp->cancelExpiry();
        // A sender that has been taken in is never cut off for what others buffer: bodies
        // of connections that have not announced give way to its covers, and failing
        // that a cover of its own is dropped, not its connection.
        tcp->keepOverBudget();

        MessageThreadGate::post([target = connection, announcement] {
            if (auto* c = target.get())
                c->applyAnnouncement(*announcement);
        });
        response.status = 200;
        return true;
    }

    /** Everything of the body, checked before anyone hears of it. */
    bool readAnnouncement(const unsigned char* body, unsigned long length, Announcement& announcement)
    {
        auto& description = announcement.description;
        if (description.parse(body, length) != 1)
        {
            LOG_ERROR("Failed to parse session profile");
            return false;
        }
        const auto& attributes = description.attributes;
        for (const char* name : { "fmtp", "aesiv", "rsaaeskey" })
        {
            if (!attributes.containsKey(name))
            {
                LOG_ERROR("Missing {} attribute", name);
                return false;
            }
        }

        if (!decodeBase64(attributes["aesiv"], announcement.iv))
        {
            LOG_ERROR("Failed to decode aesiv");
            return false;
        }
        if (announcement.iv.getSize() != 16)
        {
            LOG_ERROR("Client announced aeskey of {} bytes, but expected 16 bytes", announcement.iv.getSize());
            return false;
        }

        juce::MemoryBlock wrappedKey;
        if (!decodeBase64(attributes["rsaaeskey"], wrappedKey))
        {
            LOG_ERROR("Failed to decode rsaaeskey");
            return false;
        }
        juce::MemoryOutputStream wrapped;
        wrapped.write(wrappedKey.getData(), wrappedKey.getSize());
        if (!receiverKey.applyRsa(wrapped, announcement.key, ReceiverKey::unwrap))
        {
            LOG_ERROR("Failed to rda decode rsaaeskey");
            return false;
        }
        if (announcement.key.getSize() != 16)
        {
            LOG_ERROR("Client announced rsaaeskey of {} bytes, but expected 16 bytes", announcement.key.getSize());
            return false;
        }

        return parseFmtp(attributes["fmtp"], announcement.config);
    }

    /** Asks the owner, on the message thread, whether this sender may go on, and waits. */
    bool askForDacpIdDecision(DacpId announced)
    {
        auto answer = std::make_shared<moodycamel::BlockingConcurrentQueue<bool>>();
        {
            // A connection let go (to make room for a newcomer) waits for nothing.
            std::lock_guard lock(decisionMutex);
            if (lettingGo)
                return false;
            waitingDecision = answer;
        }
        const auto posted = MessageThreadGate::post([target = connection, answer, announced] {
            if (auto* c = target.get())
                c->decideDacpId(announced, *answer);
            else
                answer->enqueue(false);
        });
        if (!posted)
            answer->enqueue(false); // the application is shutting down

        bool accepted = false;
        const auto answered = answer->wait_dequeue_timed(accepted, settings.dacpIdTimeout);
        {
            std::lock_guard lock(decisionMutex);
            waitingDecision.reset();
        }
        if (lettingGo)
            return false;
        if (!answered)
        {
            LOG_ERROR("Getting response timed out! Dropping the connection.");
            return false;
        }
        if (!accepted)
        {
            LOG_WARN("DACP-ID Was ignored! Dropping the connection.");
            return false;
        }
        return true;
    }

    bool handleSetupRequest(int, RtspRequest& request, RtspResponse& response)
    {
        const auto transport = request.getHeader("Transport");
        if (transport.empty())
        {
            LOG_ERROR("Header \"Transport\" not found");
            return false;
        }

        std::map<std::string, std::string> fields; // names in lower case
        for (const auto token : split(transport, ';'))
        {
            const auto equals = token.find('=');
            auto name = juce::String(std::string(token.substr(0, equals))).toLowerCase().toStdString();
            fields[name] = equals == std::string_view::npos ? std::string() : std::string(token.substr(equals + 1));
        }
        // The control port is where the receiver takes sync packets and retransmissions
        // from, so it must be a port as it stands, not one made up by narrowing.
        const auto isPort = [](std::int64_t value) { return value >= 1 && value <= 65535; };
        const auto controlPort = parseInteger(fields["control_port"]);
        if (!isPort(controlPort))
        {
            LOG_ERROR("Invalid control port number ({})", controlPort);
            return false;
        }
        const auto timingPort = parseInteger(fields["timing_port"]);
        if (!isPort(timingPort))
        {
            LOG_ERROR("Invalid timing port number ({})", timingPort);
            return false;
        }
        postToListener([port = static_cast<unsigned short>(controlPort)](RtspConnection* c, Listener& l) {
            l.rtspConnectionControlPortReceived(c, port);
        });

        auto portQueue = std::make_shared<moodycamel::BlockingConcurrentQueue<unsigned short>>();
        const auto posted = MessageThreadGate::post([target = connection, portQueue] {
            auto* c = target.get();
            if (c != nullptr && c->listener != nullptr)
                c->listener->rtspConnectionServerPortRequested(c, *portQueue);
            else
                portQueue->enqueue(0);
        });
        if (!posted)
            portQueue->enqueue(0); // the application is shutting down
        unsigned short port = 0;
        if (!portQueue->wait_dequeue_timed(port, settings.serverPortTimeout) || port == 0)
        {
            LOG_ERROR("Failed to get RtpReceiver port");
            return false;
        }

        response.headers["Transport"] = fmt::format(
            "RTP/AVP/UDP;unicast;mode=record;server_port={};control_port={};timing_port={}", port, port, port);
        response.headers["Session"] = "1";
        response.status = 200;
        return true;
    }

    bool handleGetParameterRequest(RtspResponse& response)
    {
        response.content = "volume: 0.000000\r\n";
        response.headers["Content-Type"] = "text/parameters";
        response.status = 200;
        return true;
    }

    bool handleSetParameterRequest(RtspRequest& request, RtspResponse& response, const unsigned char* body,
                                   unsigned long length, MappedBuffer* mappedBody)
    {
        response.status = 200;
        const auto contentType = request.getHeader("Content-Type");

        if (contentType.empty())
        {
            LOG_INFO("Unhandled empty setParameter request: {}", qsl::escapeForLog(request.toString()));
        }
        else if (contentType == "text/parameters")
        {
            const auto text = latin1PeerText(body, length);
            if (text.startsWith("volume: "))
            {
                const auto dB = text.substring(8).getDoubleValue();
                postToListener([dB](RtspConnection* c, Listener& l) { l.rtspConnectionVolumeChanged(c, dB); });
            }
            else if (text.startsWith("progress: "))
            {
                const auto parts = juce::StringArray::fromTokens(text.substring(10).trim(), "/", "");
                if (parts.size() == 3)
                {
                    const IAirplayClient::Progress progress { parts[0].getDoubleValue(), parts[1].getDoubleValue(),
                                                              parts[2].getDoubleValue() };
                    postToListener(
                        [progress](RtspConnection* c, Listener& l) { l.rtspConnectionProgressChanged(c, progress); });
                }
                else
                {
                    LOG_WARN("Expected 3 parts of the progress data");
                }
            }
        }
        else if (contentType == "application/x-dmap-tagged")
        {
            DaapResponse daap;
            if (daap.parse(body, length) == 0)
                postToListener([daap](RtspConnection* c, Listener& l) { l.rtspConnectionDaapChanged(c, daap); });
        }
        else if (AlbumArtDecoder::isImageType(contentType) || contentType == "image/none")
        {
            // Decoded on the album-art thread, in this connection's queue (so "image/none"
            // never overtakes a cover sent before it): however long a decode takes, it
            // holds neither this answer nor the message thread. A cover's bytes come in
            // a mapping of their own, taken over whole; "image/none" carries none. A cover
            // that found no room in the read budget comes empty: the one shown goes, as
            // it belongs to what played before.
            auto bytes = mappedBody != nullptr ? std::move(*mappedBody) : MappedBuffer {};
            const auto dropped = mappedBody != nullptr && bytes.empty();
            artWorker->submit(artQueue, dropped ? "image/none" : contentType, std::move(bytes),
                                               [target = connection](juce::Image image) {
                                                   MessageThreadGate::post([target, image = std::move(image)] {
                                                       if (auto* c = target.get(); c != nullptr && c->listener != nullptr)
                                                           c->listener->rtspConnectionAlbumArtReceived(c, image);
                                                   });
                                               });
        }
        else
        {
            LOG_INFO("Unhandled non-empty setParameter request: {}", qsl::escapeForLog(request.toString()));
        }
        return true;
    }

    bool handleRecordRequest(RtspRequest&, RtspResponse& response)
    {
        response.status = 200;
        postToListener([](RtspConnection* c, Listener& l) {
            l.rtspConnectionTransportStateChanged(c, IAirplayClient::TransportState::Playing);
        });
        return true;
    }

    bool handleFlushRequest(RtspRequest& request, RtspResponse& response)
    {
        response.status = 200;
        const auto resumePoint = RtpFlushPoint::fromRtpInfo(request.getHeader("RTP-Info"));
        postToListener([resumePoint](RtspConnection* c, Listener& l) { l.rtspConnectionFlushed(c, resumePoint); });
        return true;
    }

    bool handleTeardownRequest(RtspRequest&, RtspResponse& response)
    {
        response.status = 200;
        postToListener([](RtspConnection* c, Listener& l) { l.rtspConnectionTornDown(c); });
        return true;
    }

    /** Posts a Listener call that happens only when the connection and its Listener exist. */
    template <typename Call>
    void postToListener(Call&& call)
    {
        MessageThreadGate::post([target = connection, call = std::forward<Call>(call)] {
            if (auto* c = target.get(); c != nullptr && c->listener != nullptr)
                call(c, *c->listener);
        });
    }

    const Settings settings;
    const std::chrono::steady_clock::time_point acceptedAt = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::rep> lastRequestAt { 0 }; // 0: none yet
    const std::shared_ptr<TcpConnection> tcp;
    const juce::MACAddress macAddress;
    ReceiverKey receiverKey; // used by this connection's requests only, one at a time
    const juce::WeakReference<RtspConnection> connection;
    const std::shared_ptr<AlbumArtWorker> artWorker = AlbumArtWorker::getShared();
    const std::uint64_t artQueue = artWorker->makeQueue();
    std::atomic<bool> lettingGo { false }; // its owner closed it
    std::mutex decisionMutex;
    std::weak_ptr<moodycamel::BlockingConcurrentQueue<bool>> waitingDecision; // under decisionMutex
};

RtspConnection::RtspConnection(asio::ip::tcp::socket socket, const juce::MACAddress& macAddress)
    : RtspConnection(std::move(socket), macAddress, Settings {})
{
}

RtspConnection::RtspConnection(asio::ip::tcp::socket socket, const juce::MACAddress& macAddress, Settings settings)
{
    // Made here, not among the initialisers: it takes a weak reference to this connection,
    // whose anchor is the last member to be constructed.
    handler = std::make_shared<RequestHandler>(*this, std::move(socket), macAddress, std::move(settings));
    const auto& tcp = *handler->tcp;
    remoteAddress = tcp.getRemoteAddress().to_string();
    handler->tcp->onDisconnected = [target = handler->connection] { RequestHandler::postClosedNotice(target); };

    if (PeerLogSummary::process().admit(tcp.getRemoteAddress()))
        LOG_INFO("New connection from: {}:{} to us: {}:{} (uid={})", tcp.getRemoteAddress().to_string(),
                 tcp.getRemotePort(), tcp.getLocalAddress().to_string(), tcp.getLocalPort(), tcp.uid);
}

RtspConnection::~RtspConnection()
{
    masterReference.clear();
    // A request still being handled finishes on its network thread and finds the socket
    // closed; whatever it posts finds this connection gone.
    handler->letGo();
    handler->artWorker->dropWaiting(handler->artQueue); // a cover nobody will see
}

std::chrono::steady_clock::time_point RtspConnection::getLastActivity() const
{
    const auto last = handler->lastRequestAt.load();
    return last != 0 ? std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last))
                     : handler->acceptedAt;
}

bool RtspConnection::hasReceivedRequest() const
{
    return handler->lastRequestAt.load() != 0;
}

void RtspConnection::close()
{
    handler->letGo();
}

bool RtspConnection::Closer::close() const
{
    const auto held = handler.lock();
    return held != nullptr && held->letGo();
}

bool RtspConnection::Closer::isOpen() const
{
    const auto held = handler.lock();
    return held != nullptr && !held->lettingGo;
}

RtspConnection::Closer RtspConnection::getCloser() const
{
    Closer closer;
    closer.handler = handler;
    return closer;
}

int RtspConnection::getUid() const
{
    return handler->tcp->uid;
}

void RtspConnection::start()
{
    if (started.exchange(true))
    {
        LOG_ERROR("Already started, not starting");
        return;
    }
    const auto timeout = handler->settings.announceTimeout;
    handler->tcp->expireAfter(timeout, fmt::format("no ANNOUNCE within {} ms", timeout.count()));
    handler->readNextRequest();
}

void RtspConnection::decideDacpId(DacpId announced, moodycamel::BlockingConcurrentQueue<bool>& answer)
{
    if (!dacpId.isValid())
    {
        dacpId = announced;
        // The owner may replace the handler while it runs (a session takes the
        // connection over): call a copy, so the running one stays alive.
        if (const auto handler = onDacpIdReceived)
            handler(this, announced, answer);
    }
    else if (dacpId != announced)
    {
        LOG_ERROR("Given DACP-ID ({}) doesn't match the one we got previously ({})", announced, dacpId);
        answer.enqueue(false);
    }
    else
    {
        answer.enqueue(true);
    }
}

void RtspConnection::applyAnnouncement(Announcement& announcement)
{
    sessionDescription = std::move(announcement.description);

    juce::WeakReference<RtspConnection> self(this);
    if (announcement.activeRemote != activeRemote)
    {
        activeRemote = announcement.activeRemote;
        if (listener != nullptr)
            listener->rtspConnectionActiveRemoteReceived(this, activeRemote);
        else
            LOG_WARN("No listener to call rtspConnectionActiveRemoteReceived() on");
    }

    // The stream's IV, key and decoder settings change together or not at all.
    if (self == nullptr || listener == nullptr)
        return;
    listener->rtspConnectionAesIvReceived(this, announcement.iv);
    if (self == nullptr || listener == nullptr)
        return;
    listener->rtspConnectionAesKeyReceived(this, announcement.key);
    if (self == nullptr || listener == nullptr)
        return;
    listener->rtspConnectionAlacConfigReceived(this, announcement.config);
    if (self == nullptr || listener == nullptr)
        return;
    listener->rtspConnectionAnnounced(this);
}

void RtspConnection::connectionEnded()
{
    if (listener != nullptr)
        listener->rtspConnectionClosed(this);
    else if (onClosed)
        onClosed(this);
}

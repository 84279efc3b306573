/*
 * Drives an RTSP session with a receiver over a non-blocking TCP socket, then streams encrypted
 * audio to it over UDP. Every request method formats its headers and goes through request(), which
 * writes with sendRaw() and parses one answer with readResponse(); readResponse() buffers bytes in
 * `received` across calls, so leftover bytes stay for the next answer. The AES key and IV are
 * drawn once at construction. The SDP that announce() sends carries them, and streamAudio()
 * encrypts with the same pair, so receiverKey must be set before options() or announce().
 * streamAudio() records every packet's timestamp by sequence number so that answerResendRequests()
 * can rebuild withheld or lost packets, and nextSequence and nextTimestamp carry over into
 * flush().
 */
#include "support/ScriptedSender.h"

#include "support/MessagePump.h"
#include "support/TestRsaKey.h"

#include "airplay/RtpHeader.h"

#include <fmt/format.h>

#include <regex>
#include <thread>

namespace tandrel::test
{
namespace
{
// Fills a block of the given size from the system random source; used for the AES key, the IV and
// each challenge.
juce::MemoryBlock randomBytes(std::size_t size)
{
    juce::MemoryBlock bytes(size);
    juce::Random::getSystemRandom().fillBitsRandomly(bytes.getData(), size);
    return bytes;
}

/** Base64 without the "=" padding, as senders write it. */
std::string unpaddedBase64(const juce::MemoryBlock& bytes)
{
    // For example, 16 bytes encode to 24 characters ending in "==", so 22 characters are returned.
    return juce::Base64::toBase64(bytes.getData(), bytes.getSize()).trimCharactersAtEnd("=").toStdString();
}

// Copies at most the block's size; a shorter input leaves the remaining bytes zero, and a longer
// one is cut off.
AesBlock toBlock(const juce::MemoryBlock& bytes)
{
    AesBlock block {};
    std::memcpy(block.data(), bytes.getData(), std::min(bytes.getSize(), block.size()));
    return block;
}

// Restores the padding that unpaddedBase64 strips, so that a 22-character challenge gets two "="
// to reach 24 characters before decoding.
juce::MemoryBlock fromBase64(const std::string& text)
{
    juce::String padded(text);
    while (padded.length() % 4 != 0)
        padded << "=";
    juce::MemoryOutputStream stream;
    juce::Base64::convertFromBase64(stream, padded);
    return stream.getMemoryBlock();
}
} // namespace

std::string ScriptedSender::Response::header(const std::string& name) const
{
    // The lookup is by exact, case-sensitive name; a missing header gives an empty string, not an
    // error.
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

unsigned short ScriptedSender::Response::serverPort() const
{
    std::smatch match;
    const auto transport = header("Transport");
    // The port must be one to five digits followed by ";" or the end of the header, so
    // "server_port=6000;" gives 6000 and a missing Transport header gives 0.
    if (!std::regex_search(transport, match, std::regex("server_port=([0-9]{1,5})(;|$)")))
        return 0;
    const auto port = std::stoi(match[1].str());
    // Five digits can exceed the port range: 99999 gives 0, the same as no port at all.
    return port <= 65535 ? static_cast<unsigned short>(port) : 0;
}

ScriptedSender::ScriptedSender(const asio::ip::address& address, unsigned short port)
    : ScriptedSender(address, port, Identity())
{
}

ScriptedSender::ScriptedSender(const asio::ip::address& address, unsigned short port, Identity senderIdentity)
    : identity(std::move(senderIdentity))
    , socket(context)
    , receiverAddress(address)
    , aesKey(randomBytes(16))
    , aesIv(randomBytes(16))
    , udp(context)
    , data(context)
{
    // The fmtp value is built once from the same configuration that later builds the packets, so
    // the announced parameters and the streamed frames agree.
    const auto config = makeAlacConfig();
    fmtp = fmt::format("96 {} {} {} {} {} {} {} {} {} {} {}", config.frameLength, config.compatibleVersion,
                       config.bitDepth, config.pb, config.mb, config.kb, config.numChannels, config.maxRun,
                       config.maxFrameBytes, config.avgBitRate, config.sampleRate);

    if (identity.from)
    {
        // With a chosen source address, the socket is opened and bound to it with port 0, letting
        // the system pick the port, before connecting; the receiver then sees the connection come
        // from that address.
        socket.open(address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6());
        socket.bind({ *identity.from, 0 });
    }
    socket.connect({ address, port });
    // Non-blocking, so readSome() gets would_block instead of stalling the message loop that
    // pumpUntil keeps running.
    socket.non_blocking(true);

    // The UDP sockets use the chosen source address, or else the loopback address of the
    // receiver's family, so that a v6 receiver gets v6 sockets.
    const auto loopback = identity.from ? *identity.from
                          : address.is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                                            : asio::ip::address(asio::ip::address_v6::loopback());
    for (auto* udpSocket : { &udp, &data })
    {
        udpSocket->open(address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6());
        // Port 0 lets the system choose; getControlPort() and getDataPort() report the result.
        udpSocket->bind({ loopback, 0 });
        udpSocket->non_blocking(true);
    }
}

ScriptedSender::~ScriptedSender()
{
    asio::error_code ignored;
    socket.close(ignored);
}

unsigned short ScriptedSender::getLocalPort() const
{
    asio::error_code ignored;
    // A failed lookup is ignored and yields a default endpoint, whose port is 0.
    return socket.local_endpoint(ignored).port();
}

unsigned short ScriptedSender::getControlPort() const
{
    asio::error_code ignored;
    return udp.local_endpoint(ignored).port();
}

unsigned short ScriptedSender::getDataPort() const
{
    asio::error_code ignored;
    return data.local_endpoint(ignored).port();
}

void ScriptedSender::sendSync(unsigned short receiverPort, std::uint32_t timestamp)
{
    const auto packet = makeSyncPacket(timestamp);
    // Sync packets leave from the control socket, not the audio socket.
    udp.send_to(asio::buffer(packet), { receiverAddress, receiverPort });
}

void ScriptedSender::streamAudio(unsigned short receiverPort, std::uint32_t firstTimestamp, int packets,
                                 std::chrono::microseconds interval, const std::set<int>& withheld)
{
    // The stream is built only on the first call, so frameKind and signal are read once; changing
    // them afterwards has no effect on later calls.
    if (stream == nullptr)
        stream = std::make_unique<RtpTestStream>(toBlock(aesKey), toBlock(aesIv), makeAlacConfig(), frameKind, signal);
    audioDestination = asio::ip::udp::endpoint(receiverAddress, receiverPort);
    sendSync(receiverPort, firstTimestamp);

    const auto frames = stream->getConfig().frameLength;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < packets; ++i)
    {
        // nextSequence is 16 bits, so it wraps from 65535 to 0; it persists across calls, and a
        // second streamAudio() continues the numbering.
        const auto sequence = nextSequence++;
        // Timestamps step by the frame length: with a frame length of 352 and firstTimestamp 1000,
        // packet 2 carries 1704.
        const auto timestamp = firstTimestamp + static_cast<std::uint32_t>(i) * frames;
        // Withheld packets are recorded too, so that a later resend request can rebuild them.
        timestampsBySequence[sequence] = timestamp;
        if (withheld.count(i) == 0)
        {
            const auto packet = stream->audioPacket(sequence, timestamp);
            data.send_to(asio::buffer(packet), *audioDestination);
        }
        // The timestamp after this packet, which flush() names as the resume point.
        nextTimestamp = timestamp + frames;
        answerResendRequests();
        // Deadlines are counted from start, not from the last wake-up: with an 8 ms interval,
        // packet 3 waits until 32 ms after start even if packet 2 went out late.
        std::this_thread::sleep_until(start + interval * (i + 1));
    }
}

// Drains the non-blocking control socket until a receive fails (would_block when nothing is left),
// and returns the running total of resent packets, not only this call's.
int ScriptedSender::answerResendRequests()
{
    std::uint8_t request[64];
    asio::ip::udp::endpoint from;
    asio::error_code error;
    for (;;)
    {
        const auto size = udp.receive_from(asio::buffer(request), from, 0, error);
        if (error)
            return resent; // nothing more has arrived
        const auto header = Rtp::Header::fromPacket(request, size);
        // Datagrams shorter than 8 bytes, other payload types, and requests that arrive before any
        // streamAudio() has built the stream are skipped.
        if (size < 8 || header.payloadType != Rtp::resendRequest || stream == nullptr)
            continue;
        // Bytes 4–5 hold the first sequence number and bytes 6–7 the count, both big-endian; first
        // 65535 with count 2 asks for 65535 and then 0, because the sum wraps in 16 bits.
        const auto first = static_cast<std::uint16_t>((request[4] << 8) | request[5]);
        const auto count = static_cast<std::uint16_t>((request[6] << 8) | request[7]);
        for (std::uint16_t i = 0; i < count; ++i)
        {
            const auto sequence = static_cast<std::uint16_t>(first + i);
            const auto found = timestampsBySequence.find(sequence);
            // Sequence numbers that were never streamed are skipped silently and are not counted.
            if (found == timestampsBySequence.end())
                continue;
            const auto packet = stream->retransmittedPacket(sequence, found->second);
            // The rebuilt packet goes back to the address the request came from, over the control
            // socket.
            udp.send_to(asio::buffer(packet), from);
            ++resent;
        }
    }
}

const RsaPublicKey& ScriptedSender::keyOfReceiver() const
{
    // An explicit receiverKey replaces the test key both for wrapping the AES key and for checking
    // the challenge signature.
    return receiverKey ? *receiverKey : TestRsaKey::get().publicKey();
}

std::string ScriptedSender::sessionDescription() const
{
    // Only the AES key is wrapped with the receiver's public key; the IV goes out as plain base64.
    const auto wrappedKey = keyOfReceiver().wrap(aesKey);
    // The address family picks "IP4" or "IP6", which is used in both the o= and the c= line.
    const auto host = receiverAddress.is_v4() ? "IP4" : "IP6";
    return fmt::format("v=0\r\n"
                       "o=iTunes 3413821438 0 IN {} {}\r\n"
                       "s={}\r\n"
                       "c=IN {} {}\r\n"
                       "t=0 0\r\n"
                       "m=audio 0 RTP/AVP 96\r\n"
                       "a=rtpmap:96 AppleLossless\r\n"
                       "a=fmtp:{}\r\n"
                       "a=rsaaeskey:{}\r\n"
                       "a=aesiv:{}\r\n"
                       "a=min-latency:11025\r\n",
                       host, receiverAddress.to_string(), identity.name, host, receiverAddress.to_string(), fmtp,
                       unpaddedBase64(wrappedKey), unpaddedBase64(aesIv));
}

std::optional<ScriptedSender::Response> ScriptedSender::options(bool withChallenge)
{
    // Reset first, so that an OPTIONS without a challenge, or one whose answer fails the check,
    // leaves it false.
    challengeVerified = false;
    std::string headers;
    if (withChallenge)
    {
        // Kept so that the check below compares against the exact bytes that were sent.
        lastChallenge = unpaddedBase64(randomBytes(16));
        headers = "Apple-Challenge: " + lastChallenge + "\r\n";
    }
    auto response = request("OPTIONS", headers);
    // Without an answer, or without a challenge, there is nothing to verify.
    if (!response || !withChallenge)
        return response;

    // The receiver signs the challenge, the address this sender reached it at and its MAC
    // address, zero-padded to 32 bytes.
    const auto payload = keyOfReceiver().recoverSigned(fromBase64(response->header("Apple-Response")));
    // A missing or undecodable Apple-Response leaves challengeVerified false, but the answer is
    // still returned for the test to inspect.
    if (!payload)
        return response;
    juce::MemoryOutputStream expected;
    const auto challenge = fromBase64(lastChallenge);
    expected.write(challenge.getData(), challenge.getSize());
    if (receiverAddress.is_v4())
    {
        // The receiver's address adds 4 bytes for v4 or 16 for v6 after the 16 challenge bytes.
        const auto bytes = receiverAddress.to_v4().to_bytes();
        expected.write(bytes.data(), bytes.size());
    }
    else
    {
        const auto bytes = receiverAddress.to_v6().to_bytes();
        expected.write(bytes.data(), bytes.size());
    }
    // The MAC address is not known to the sender; it checks everything before it.
    const auto prefixSize = expected.getDataSize();
    // The payload must be exactly 32 bytes. For v4 only the first 20 are compared; for v6 the
    // prefix is 32 bytes, so the whole payload is compared.
    challengeVerified = payload->getSize() == 32 && payload->getSize() >= prefixSize
                        && std::memcmp(payload->getData(), expected.getData(), prefixSize) == 0;
    return response;
}

std::optional<ScriptedSender::Response> ScriptedSender::announce()
{
    return request("ANNOUNCE", announceHeaders(), sessionDescription());
}

std::string ScriptedSender::announceHeaders() const
{
    // Client-Instance repeats the DACP ID.
    return fmt::format("Content-Type: application/sdp\r\n"
                                     "User-Agent: {}\r\n"
                                     "DACP-ID: {}\r\n"
                                     "Active-Remote: {}\r\n"
                                     "Client-Instance: {}\r\n",
                       identity.userAgent, identity.dacpId, identity.activeRemote, identity.dacpId);
}

std::optional<ScriptedSender::Response> ScriptedSender::setup()
{
    // The one control socket is named both as control and as timing port.
    return setup(getControlPort(), getControlPort());
}

std::optional<ScriptedSender::Response> ScriptedSender::setup(unsigned short controlPort, unsigned short timingPort)
{
    return request("SETUP",
                   fmt::format("Transport: RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port={};"
                               "timing_port={}\r\n",
                               controlPort, timingPort));
}

std::optional<ScriptedSender::Response> ScriptedSender::record()
{
    return request("RECORD", "Range: npt=0-\r\nSession: 1\r\nRTP-Info: seq=0;rtptime=0\r\n");
}

std::optional<ScriptedSender::Response> ScriptedSender::setParameter(const std::string& contentType,
                                                                     const std::string& body)
{
    // An empty content type sends no Content-Type line at all.
    return request("SET_PARAMETER", contentType.empty() ? "" : "Content-Type: " + contentType + "\r\n", body);
}

std::optional<ScriptedSender::Response> ScriptedSender::getParameter()
{
    return request("GET_PARAMETER", "Content-Type: text/parameters\r\n", "volume\r\n");
}

std::optional<ScriptedSender::Response> ScriptedSender::flush()
{
    // Before any streaming this is 0; afterwards it is the timestamp following the last packet
    // sent.
    return flush(nextTimestamp);
}

std::optional<ScriptedSender::Response> ScriptedSender::flush(std::uint32_t resumeTimestamp)
{
    // seq names the next packet to be sent, which is the one after the last streamed packet.
    return request("FLUSH",
                   fmt::format("Session: 1\r\nRTP-Info: seq={};rtptime={}\r\n", nextSequence, resumeTimestamp));
}

std::optional<ScriptedSender::Response> ScriptedSender::teardown()
{
    return request("TEARDOWN", "Session: 1\r\n");
}

std::optional<ScriptedSender::Response> ScriptedSender::request(const std::string& method,
                                                                const std::string& extraHeaders,
                                                                const std::string& body)
{
    // CSeq is incremented before use, so the first request carries 1.
    auto text = fmt::format("{} rtsp://{}/1234567890 RTSP/1.0\r\nCSeq: {}\r\n{}", method, receiverAddress.to_string(),
                            ++cseq, extraHeaders);
    // Content-Length is added only for a non-empty body; the blank line that follows ends the
    // headers.
    if (!body.empty())
        text += fmt::format("Content-Length: {}\r\n", body.size());
    text += "\r\n" + body;
    sendRaw(text);
    // Answers are matched to requests by order only; their CSeq is not checked.
    return readResponse();
}

void ScriptedSender::sendRaw(const std::string& bytes)
{
    // Writes until every byte is out, waiting for writability on would_block; any other error
    // stops writing, and the following read then reports the closed connection.
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        asio::error_code error;
        sent += socket.write_some(asio::buffer(bytes.data() + sent, bytes.size() - sent), error);
        if (error == asio::error::would_block)
            socket.wait(asio::socket_base::wait_write, error);
        else if (error)
            return; // the receiver is gone; reading says so
    }
}

ScriptedSender::Read ScriptedSender::readSome()
{
    char chunk[4096];
    asio::error_code error;
    // One call reads at most 4096 bytes; callers loop until would_block.
    const auto size = socket.read_some(asio::buffer(chunk), error);
    if (error == asio::error::would_block)
        return Read::nothing;
    if (error)
        return Read::closed;
    // Bytes accumulate in `received` across calls, so a partial answer is completed by later
    // reads.
    received.append(chunk, size);
    return Read::data;
}

std::optional<ScriptedSender::Response> ScriptedSender::readResponse(std::chrono::milliseconds timeout)
{
    std::optional<Response> response;
    bool closed = false;
    // The predicate returns true to end the wait once a full answer is parsed or the connection
    // has closed; on a time-out, response stays empty.
    pumpUntil(
        [&] {
            // Reads until nothing more is available or the peer closes, so all bytes that have
            // arrived are buffered before parsing.
            while (!closed)
            {
                const auto result = readSome();
                closed = result == Read::closed;
                if (result != Read::data)
                    break;
            }

            const auto headEnd = received.find("\r\n\r\n");
            // With an incomplete head, the wait ends only if the connection has closed, and then
            // without a response.
            if (headEnd == std::string::npos)
                return closed;

            Response parsed;
            // The head keeps the last header line's CRLF but not the blank line, so the loop below
            // sees every header line terminated.
            parsed.head = received.substr(0, headEnd + 2);
            std::size_t lineStart = parsed.head.find("\r\n") + 2;
            const auto statusLine = parsed.head.substr(0, lineStart - 2);
            // A status line that does not start with "RTSP/1.0 " leaves status at 0.
            if (statusLine.rfind("RTSP/1.0 ", 0) == 0)
                parsed.status = std::atoi(statusLine.c_str() + 9);
            while (lineStart < parsed.head.size())
            {
                const auto lineEnd = parsed.head.find("\r\n", lineStart);
                const auto line = parsed.head.substr(lineStart, lineEnd - lineStart);
                const auto colon = line.find(": ");
                if (colon != std::string::npos)
                    parsed.headers[line.substr(0, colon)] = line.substr(colon + 2);
                lineStart = lineEnd + 2;
            }
            // Without Content-Length, atoll of an empty string gives 0, so there is no body.
            const auto length = static_cast<std::size_t>(std::atoll(parsed.header("Content-Length").c_str()));
            // The body must be complete: a head ending at offset 100 with length 5 needs 109 bytes
            // buffered (100 + 4 + 5).
            if (received.size() < headEnd + 4 + length)
                return closed;
            parsed.content = received.substr(headEnd + 4, length);
            // Only this answer's bytes are consumed; anything after it stays for the next
            // readResponse().
            received.erase(0, headEnd + 4 + length);
            response = std::move(parsed);
            return true;
        },
        timeout);
    return response;
}

bool ScriptedSender::closedWithoutAnswer(std::chrono::milliseconds timeout)
{
    bool closed = false;
    // The predicate ends the wait only on close; answer bytes that arrive without a close keep it
    // waiting until the time-out.
    pumpUntil(
        [&] {
            for (;;)
            {
                const auto result = readSome();
                if (result == Read::closed)
                    closed = true;
                if (result != Read::data)
                    return closed;
            }
        },
        timeout);
    // Any buffered byte, including leftovers from earlier reads, counts as an answer and makes
    // this false.
    return closed && received.empty();
}
} // namespace tandrel::test

#pragma once

#include "support/RsaPublicKey.h"
#include "support/rtp/RtpPacketBuilder.h"

#include <asio.hpp>
#include <juce_core/juce_core.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tandrel::test
{
/** An AirPlay 1 sender for tests, speaking RTSP over loopback the way real senders do:
    OPTIONS with an Apple-Challenge whose answer it verifies against the test key
    (TestRsaKey), ANNOUNCE with DACP-ID, Active-Remote and an SDP body that carries the
    AES key wrapped with the test key and the IV, SETUP, RECORD, SET_PARAMETER, FLUSH and
    TEARDOWN; and then streams the test signal (`makeSignal`) as encrypted ALAC in RTP
    packets over UDP, at a pace the test chooses, answering resend requests. Usable from
    the message thread (waiting for an answer keeps the message loop
    running, so the receiver's hand-shakes with it go on) or from any other thread. */
class ScriptedSender
{
public:
    struct Identity
    {
        std::string dacpId = "A1B2C3D4E5F60718";
        std::string activeRemote = "1986535575";
        std::string userAgent = "AirPlay/381.13";
        std::string name = "Scripted Sender";
        /** The address it sends from, TCP and UDP alike (another loopback address plays
            another host); none: the system's choice. */
        std::optional<asio::ip::address> from {};
    };

    /** One answer: status code, headers by exact name, body. */
    struct Response
    {
        int status = 0;
        std::map<std::string, std::string> headers;
        std::string content;
        std::string head; // the status line and header lines as received

        std::string header(const std::string& name) const;
        /** The receiver's RTP port that a SETUP answer names (server_port in its
            Transport header), or 0 when it names none. */
        unsigned short serverPort() const;
    };

    ScriptedSender(const asio::ip::address& address, unsigned short port);
    ScriptedSender(const asio::ip::address& address, unsigned short port, Identity identity);
    ~ScriptedSender();

    ScriptedSender(const ScriptedSender&) = delete;
    ScriptedSender& operator=(const ScriptedSender&) = delete;

    const Identity& getIdentity() const { return identity; }
    const juce::MemoryBlock& getAesKey() const { return aesKey; }
    const juce::MemoryBlock& getAesIv() const { return aesIv; }

    /** The fmtp attribute value of the ANNOUNCE: payload type 96 and the parameters of
        `makeAlacConfig()`. Packets are always built with `makeAlacConfig()`. */
    std::string fmtp;

    /** The receiver's public key, which announce() wraps the AES key with and options()
        checks the Apple-Response against; none: the test key (`TestRsaKey`). A receiver
        built with its real key (the standalone program) needs that key's public half. */
    std::optional<RsaPublicKey> receiverKey;

    /** How streamAudio stores the ALAC frames; set it before the first streamAudio. */
    AlacFrameKind frameKind = AlacFrameKind::encoded;

    /** The signal that streamAudio sends; set it before the first streamAudio. */
    SignalFunction signal = makeSignal;

    /** The SDP body that announce() sends, with every attribute a real sender sends. */
    std::string sessionDescription() const;

    /** OPTIONS, with a fresh random challenge when asked; the answer's Apple-Response is
        checked, and `challengeVerified` tells the result. */
    std::optional<Response> options(bool withChallenge = true);
    bool challengeVerified = false;

    std::optional<Response> announce();
    /** The header lines that announce() sends. */
    std::string announceHeaders() const;
    /** SETUP naming this sender's UDP port as control and timing port, or other ports. */
    std::optional<Response> setup();
    std::optional<Response> setup(unsigned short controlPort, unsigned short timingPort);
    std::optional<Response> record();
    std::optional<Response> setParameter(const std::string& contentType, const std::string& body);
    std::optional<Response> getParameter();
    /** FLUSH with an RTP-Info header naming where the stream resumes: the next sequence
        number and, unless another is given (a seek), the timestamp after the last packet
        streamed. */
    std::optional<Response> flush();
    std::optional<Response> flush(std::uint32_t resumeTimestamp);
    std::optional<Response> teardown();

    /** Sends one request with the next CSeq and reads its answer. Extra headers are
        "Name: value\r\n" lines. */
    std::optional<Response> request(const std::string& method, const std::string& extraHeaders = {},
                                    const std::string& body = {});

    /** Writes bytes as they are. */
    void sendRaw(const std::string& bytes);

    /** The next answer, or nothing when the receiver closed the connection or did not
        answer within the time-out. */
    std::optional<Response> readResponse(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

    /** True when the receiver closed the connection, within the time-out, without sending
        anything more. */
    bool closedWithoutAnswer(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

    unsigned short getLocalPort() const;

    /** The UDP port that sync and resent packets leave from and that resend requests
        reach, as SETUP names it. */
    unsigned short getControlPort() const;

    /** The UDP port that audio packets leave from: another socket, as real senders use. */
    unsigned short getDataPort() const;

    /** The sequence number of the next audio packet, and the timestamp after the last one. */
    std::uint16_t getNextSequence() const { return nextSequence; }
    std::uint32_t getNextTimestamp() const { return nextTimestamp; }

    /** A sync packet for the timestamp, to the receiver's UDP port. */
    void sendSync(unsigned short receiverPort, std::uint32_t timestamp);

    /** Sends `packets` audio packets of the test signal from `firstTimestamp` on, one
        every `interval` (kept to the clock: a late packet does not delay the next),
        preceded by a sync packet, answering resend requests between packets. Packets whose
        index is in `withheld` are left out; they go out only when the receiver asks for
        them. */
    void streamAudio(unsigned short receiverPort, std::uint32_t firstTimestamp, int packets,
                     std::chrono::microseconds interval, const std::set<int>& withheld = {});

    /** Answers the resend requests that have arrived; returns how many packets were resent
        so far. */
    int answerResendRequests();

private:
    const RsaPublicKey& keyOfReceiver() const;

    enum class Read
    {
        data,
        nothing,
        closed
    };
    Read readSome();

    Identity identity;
    asio::io_context context;
    asio::ip::tcp::socket socket;
    asio::ip::address receiverAddress;
    std::string received;
    int cseq = 0;
    juce::MemoryBlock aesKey;
    juce::MemoryBlock aesIv;
    std::string lastChallenge;

    asio::ip::udp::socket udp; // control: sync packets, resend requests and answers
    asio::ip::udp::socket data; // audio packets
    std::unique_ptr<RtpTestStream> stream;
    std::map<std::uint16_t, std::uint32_t> timestampsBySequence;
    std::optional<asio::ip::udp::endpoint> audioDestination;
    std::uint16_t nextSequence = 1000;
    std::uint32_t nextTimestamp = 0;
    int resent = 0;
};

/** The status of an answer; 0 when none came. */
inline int status(const std::optional<ScriptedSender::Response>& response)
{
    return response ? response->status : 0;
}
} // namespace tandrel::test

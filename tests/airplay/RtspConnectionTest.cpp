// test-labels: unit asan tsan

#include "airplay/RtpReceiver.h"
#include "airplay/RtspConnection.h"
#include "network/SharedIoContext.h"

#include "support/DaapItem.h"
#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"
#include "support/ScriptedSender.h"
#include "support/TestImages.h"
#include "support/TestRsaKey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

using namespace std::chrono_literals;
using tandrel::test::NetworkLog;
using tandrel::test::ScriptedSender;

namespace
{
/** Stands in for the client session: records every call as a line of text. */
class RecordingListener : public RtspConnection::Listener
{
public:
    // Each listener call appends one line here, and tests compare whole sequences, so the order of
    // calls is part of what is checked; for example a first ANNOUNCE must yield exactly
    // announcedEvents.
    std::vector<std::string> events;
    // The last IV and key received; the announce test compares them with what the sender
    // generated, and PlayingListener passes them on to its RTP receiver.
    juce::MemoryBlock iv, key;
    // Zero-initialised, so a test that never gets an ALAC config sees all fields as zero.
    ALACSpecificConfig config {};
    // Enqueued when a server port is requested. With std::nullopt nothing is enqueued, so the
    // connection waits out serverPortTimeout (300 ms in quickSettings). FailedSetup also uses 0 to
    // show that a zero port is treated as a failure.
    std::optional<unsigned short> port = 6010; // nothing: never answers
    // Optional hook run after "closed" is recorded; BrokenRequest sets it to destroy the
    // connection from inside the notice.
    std::function<void()> onClosed;

    void rtspConnectionAesIvReceived(RtspConnection*, const juce::MemoryBlock& value) override
    {
        iv = value;
        events.push_back("iv");
    }
    void rtspConnectionAesKeyReceived(RtspConnection*, const juce::MemoryBlock& value) override
    {
        key = value;
        events.push_back("key");
    }
    void rtspConnectionAlacConfigReceived(RtspConnection*, const ALACSpecificConfig& value) override
    {
        config = value;
        events.push_back("alac");
    }
    void rtspConnectionAnnounced(RtspConnection*) override { events.push_back("announced"); }
    void rtspConnectionClosed(RtspConnection*) override
    {
        // Recorded before the hook runs, so the event is kept even when the hook destroys the
        // connection that is calling.
        events.push_back("closed");
        if (onClosed)
            onClosed();
    }
    void rtspConnectionServerPortRequested(RtspConnection*,
                                           moodycamel::BlockingConcurrentQueue<unsigned short>& queue) override
    {
        // Recorded whether or not a port is given, so a SETUP that times out still shows that the
        // request was made.
        events.push_back("port");
        if (port)
            queue.enqueue(*port);
    }
    void rtspConnectionTransportStateChanged(RtspConnection*, IAirplayClient::TransportState state) override
    {
        // Any state other than Playing is recorded as "paused".
        events.push_back(state == IAirplayClient::TransportState::Playing ? "playing" : "paused");
    }
    void rtspConnectionVolumeChanged(RtspConnection*, double dB) override
    {
        // fmt prints a double in its shortest exact form: -15.5 gives "volume -15.5" and -20.0
        // gives "volume -20", which the VolumeSixDecimals case relies on.
        events.push_back(fmt::format("volume {}", dB));
    }
    void rtspConnectionProgressChanged(RtspConnection*, IAirplayClient::Progress p) override
    {
        // Written in start, current, end order, so "progress: 1/2/3" is expected as "progress 1 2
        // 3".
        events.push_back(fmt::format("progress {} {} {}", p.start, p.current, p.end));
    }
    void rtspConnectionDaapChanged(RtspConnection*, DaapResponse daap) override
    {
        // The four text fields are joined with '|'; empty fields leave adjacent bars, e.g. only a
        // title gives "daap Title|||".
        events.push_back(fmt::format("daap {}|{}|{}|{}", daap.itemName.toStdString(), daap.songAlbum.toStdString(),
                                     daap.songArtist.toStdString(), daap.songGenre.toStdString()));
    }
    void rtspConnectionAlbumArtReceived(RtspConnection*, juce::Image image) override
    {
        // An invalid image is recorded as "art none", so images that are missing, undecodable and
        // refused all read the same; log text tells them apart.
        events.push_back(image.isValid() ? fmt::format("art {}x{}", image.getWidth(), image.getHeight())
                                         : std::string("art none"));
    }
    void rtspConnectionActiveRemoteReceived(RtspConnection*, const std::string& value) override
    {
        events.push_back("active-remote " + value);
    }
    void rtspConnectionTornDown(RtspConnection*) override { events.push_back("torn down"); }
    void rtspConnectionControlPortReceived(RtspConnection*, unsigned short controlPort) override
    {
        events.push_back(fmt::format("control-port {}", controlPort));
    }
    void rtspConnectionFlushed(RtspConnection*, const RtpFlushPoint& point) override
    {
        // An unset optional prints "?", so a flush without usable RTP-Info reads "flush seq=?
        // rtptime=?".
        const auto known = [](const auto& value) { return value ? std::to_string(*value) : std::string("?"); };
        events.push_back(fmt::format("flush seq={} rtptime={}", known(point.seq), known(point.rtpTime)));
    }
};

using Events = std::vector<std::string>;
// Expected from a first ANNOUNCE, in this order. A second ANNOUNCE from the same sender produces
// the same list without the active-remote line.
const Events announcedEvents { "active-remote 1986535575", "iv", "key", "alac", "announced" };

/** A receiver-side connection on loopback, its owner (this fixture) and a scripted sender. */
class RtspConnectionTest : public testing::Test
{
protected:
    // The sender connects before accept is called. accept blocks the test thread, so calling it
    // first would wait for a connection that is never made.
    ScriptedSender* connectSender(ScriptedSender::Identity identity = {})
    {
        // The fixture owns the sender; the returned pointer stays valid until disconnect or the
        // end of the test.
        auto* sender = addSender(identity);
        // Each call replaces any previous connection, which destroys it.
        startConnection(acceptor.accept());
        return sender;
    }

    /** A sender connected to the acceptor, whose connection is not yet accepted. */
    ScriptedSender* addSender(ScriptedSender::Identity identity = {})
    {
        // port() is the port the operating system chose, because the acceptor was bound to port 0.
        return senders
            .emplace_back(std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"),
                                                           acceptor.local_endpoint().port(), identity))
            .get();
    }

    /** The receiver-side connection on an accepted socket, with this fixture as its owner. */
    void startConnection(asio::ip::tcp::socket socket)
    {
        // Built from the fixture's current settings, so a test that changes settings must do so
        // before this call.
        connection = std::make_unique<RtspConnection>(std::move(socket), juce::MACAddress(mac), settings);

        // What the owner does depends on answerDacpId. With nothing set, it returns without
        // answering and the connection waits dacpIdTimeout. With true, it sets the listener and
        // then answers. With false, it answers with a refusal and sets no listener. Setting the
        // listener first means it is in place when the answer releases the waiting connection,
        // which reports IV, key and config after the answer.
        connection->onDacpIdReceived = [this](RtspConnection* c, DacpId id, auto& answer) {
            ownerEvents.push_back("dacp-id " + id.toString());
            if (!answerDacpId)
                return;
            if (*answerDacpId)
                c->setListener(activeListener);
            answer.enqueue(*answerDacpId);
        };
        // Records the owner-facing refusal text; only the Apple Music case expects one.
        connection->onConnectionRefused = [this](RtspConnection*, const juce::String& text) {
            ownerEvents.push_back("refused " + text.toStdString());
        };
        // Owner-side close notice, kept apart from listener events so a test can tell which side
        // heard the close.
        connection->onClosed = [this](RtspConnection*) { ownerEvents.push_back("closed"); };
        // Started only after every callback is set. A second start is refused, as
        // AConnectionStartsOnlyOnce checks.
        connection->start();
    }

    /** Connects and announces, so that the fixture's listener hears the connection. */
    ScriptedSender* announcedSender()
    {
        auto* sender = connectSender();
        // EXPECT rather than ASSERT, because gtest ASSERT macros can only be used in functions
        // that return void.
        EXPECT_EQ(sender->announce().value_or(ScriptedSender::Response {}).status, 200);
        EXPECT_TRUE(waitForEvents(announcedEvents.size()));
        // Cleared so that the caller sees only the events caused by its own requests.
        listener.events.clear();
        return sender;
    }

    void disconnect(ScriptedSender* sender)
    {
        // Destroying the sender ends its side of the connection; the pointer passed in dangles
        // afterwards.
        std::erase_if(senders, [sender](const auto& s) { return s.get() == sender; });
    }

    bool waitForEvents(std::size_t count, Events* events = nullptr)
    {
        // Watches the fixture listener unless another list is given.
        auto& watched = events != nullptr ? *events : listener.events;
        // Unlike waitFor, this runs the message loop while polling; it returns false if the count
        // is not reached within 10 s.
        return tandrel::test::pumpUntil([&] { return watched.size() >= count; }, 10s);
    }

    /** Polls a condition that another thread makes true, without running any message. */
    static bool waitFor(const std::function<bool()>& condition)
    {
        // Checks the condition first, then sleeps 1 ms between checks. It returns false only when
        // the deadline has passed and the condition is still false; no message is run while it
        // waits.
        for (const auto deadline = std::chrono::steady_clock::now() + 10s; !condition();
             std::this_thread::sleep_for(1ms))
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        return true;
    }

    static RtspConnection::Settings quickSettings()
    {
        RtspConnection::Settings settings;
        settings.rsaKeyPem = tandrel::test::TestRsaKey::get().privatePem();
        // Short time-outs, so that tests of owners or listeners that never answer end after 300
        // ms.
        settings.dacpIdTimeout = 300ms;
        settings.serverPortTimeout = 300ms;
        return settings;
    }

    // Fixed bytes passed to every connection as its MAC address.
    static constexpr std::uint8_t mac[6] { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };

    // Members are destroyed in reverse order, so the log outlives the acceptor, the senders and
    // the connection, which may still log while they shut down.
    NetworkLog log; // before the network context
    // Port 0: the operating system picks a free loopback port, which senders read from
    // local_endpoint().
    asio::ip::tcp::acceptor acceptor { getSharedIoContext().ioContext,
                                       { asio::ip::address_v4::loopback(), 0 } };
    RecordingListener listener;
    // Tests set this to a PlayingListener before connecting; the owner hands it to a connection
    // when it accepts a DACP-ID.
    RtspConnection::Listener* activeListener = &listener; // the one an accepted sender gets
    Events ownerEvents;
    // false would make the owner refuse the sender.
    std::optional<bool> answerDacpId = true; // nothing: the owner never answers
    RtspConnection::Settings settings = quickSettings();
    // The senders go after the connection: a sender that leaves first would make the
    // connection post its notice while the test process shuts the message loop down.
    std::vector<std::unique_ptr<ScriptedSender>> senders;
    // Tests reset this to destroy the connection mid-test, and BrokenRequest resets it from inside
    // the listener's close notice.
    std::unique_ptr<RtspConnection> connection;
};

TEST_F(RtspConnectionTest, OptionsIsAnsweredWithAVerifiedAppleResponseAndHeadersInNameOrder)
{
    auto sender = connectSender();
    const auto response = sender->options();

    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(sender->challengeVerified);
    // The methods named here include PAUSE, although a PAUSE request closes the connection (see
    // BrokenRequest).
    EXPECT_EQ(response->header("Public"),
              "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER, POST, GET");
    EXPECT_EQ(response->header("Server"), "AirTunes/130.14");
    EXPECT_EQ(response->header("Audio-Jack-Status"), "connected; type=analog");
    EXPECT_EQ(response->header("CSeq"), "1");

    std::vector<std::size_t> positions;
    // Each name is searched with a preceding CRLF, so a name inside another header's value cannot
    // match.
    for (const auto* name : { "Apple-Response:", "Audio-Jack-Status:", "CSeq:", "Public:", "Server:" })
        positions.push_back(response->head.find(std::string("\r\n") + name));
    // Sorted positions mean the headers appear in alphabetical order of name.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // npos is the largest size_t, so a missing last header would still leave the list sorted; this
    // count rules that out.
    EXPECT_EQ(std::count(positions.begin(), positions.end(), std::string::npos), 0);
}

TEST_F(RtspConnectionTest, ARequestWithoutCSeqIsAnsweredWithoutOne)
{
    auto sender = connectSender();
    // No CSeq header is sent, and none is expected in the answer.
    sender->sendRaw("OPTIONS * RTSP/1.0\r\n\r\n");
    const auto response = sender->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->headers.count("CSeq"), 0u);
}

TEST_F(RtspConnectionTest, AnAnnounceReachesTheListenerInOnePieceAfterTheOwnerAccepted)
{
    auto sender = connectSender();
    const auto response = sender->announce();

    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(waitForEvents(announcedEvents.size()));
    EXPECT_EQ(listener.events, announcedEvents);
    // The header carried A1B2C3D4E5F60718, and the owner sees it in lowercase.
    EXPECT_EQ(ownerEvents, Events { "dacp-id a1b2c3d4e5f60718" });
    EXPECT_EQ(listener.iv, sender->getAesIv());
    EXPECT_EQ(listener.key, sender->getAesKey());
    // These are the 2nd, 4th to 9th and 12th tokens of realFmtp: 352, 16, 40, 10, 14, 2, 255 and
    // 44100.
    EXPECT_EQ(listener.config.frameLength, 352u);
    EXPECT_EQ(listener.config.bitDepth, 16);
    EXPECT_EQ(listener.config.pb, 40);
    EXPECT_EQ(listener.config.mb, 10);
    EXPECT_EQ(listener.config.kb, 14);
    EXPECT_EQ(listener.config.numChannels, 2);
    EXPECT_EQ(listener.config.maxRun, 255);
    EXPECT_EQ(listener.config.sampleRate, 44100u);
    EXPECT_EQ(connection->getDacpId(), DacpId(0xA1B2C3D4E5F60718));
    EXPECT_EQ(connection->getSessionDescription().sessionName, "Scripted Sender");
    EXPECT_EQ(connection->getRemoteAddress(), "127.0.0.1");

    // The same sender again: accepted without asking the owner; Active-Remote unchanged.
    listener.events.clear();
    // The same DACP-ID again on the same connection: ownerEvents stays at one entry, so the owner
    // was not asked a second time.
    EXPECT_EQ(sender->announce().value_or(ScriptedSender::Response {}).status, 200);
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(listener.events, (Events { "iv", "key", "alac", "announced" }));
    EXPECT_EQ(ownerEvents.size(), 1u);
}

struct AcceptedAnnounceCase
{
    const char* name;
    std::string dacpIdHeader;
    std::string fmtp;
    std::string expectedDacpId;
    // Empty: the sender's own announce() is used; set: the SDP body goes through it before it is
    // sent.
    std::function<std::string(std::string)> body = {}; // changes the sender's SDP body

    friend void PrintTo(const AcceptedAnnounceCase& c, std::ostream* os) { *os << c.name; }
};

class AcceptedAnnounce : public RtspConnectionTest, public testing::WithParamInterface<AcceptedAnnounceCase>
{
};

TEST_P(AcceptedAnnounce, IsAnswered)
{
    ScriptedSender::Identity identity;
    identity.dacpId = GetParam().dacpIdHeader;
    auto sender = connectSender(identity);
    sender->fmtp = GetParam().fmtp;
    const auto& change = GetParam().body;
    // request() is used so that the changed body is sent with the sender's usual ANNOUNCE headers.
    const auto response = change ? sender->request("ANNOUNCE", sender->announceHeaders(), change(sender->sessionDescription()))
                                 : sender->announce();

    EXPECT_EQ(response.value_or(ScriptedSender::Response {}).status, 200);
    // Shows how the DACP-ID is normalised: "A1-B2-C3" reaches the owner as "a1b2c3", without
    // dashes and in lowercase.
    EXPECT_EQ(ownerEvents, Events { "dacp-id " + GetParam().expectedDacpId });
    EXPECT_TRUE(waitForEvents(announcedEvents.size()));
}

/** The body with the IV as its last line, ended by `lastLineEnd`, and every other line
    ended by `lineEnd`. */
std::function<std::string(std::string)> ivLastWithLineEnds(std::string lineEnd, std::string lastLineEnd)
{
    // Expects an aesiv line ended by CRLF. The line is cut out and appended last. Every other
    // CRLF-ended line is rewritten with lineEnd, and any text after the last CRLF is dropped. For
    // example, with "\n" and "": "v=0\r\na=aesiv:X\r\nm=a\r\n" becomes "v=0\nm=a\na=aesiv:X".
    return [lineEnd, lastLineEnd](std::string body) {
        const auto ivStart = body.find("a=aesiv:");
        // Points past the CRLF that ends the IV line; ivLine below leaves those two bytes out.
        const auto ivEnd = body.find("\r\n", ivStart) + 2;
        const auto ivLine = body.substr(ivStart, ivEnd - ivStart - 2);
        body.erase(ivStart, ivEnd - ivStart);

        std::string changed;
        for (std::size_t start = 0, end; (end = body.find("\r\n", start)) != std::string::npos; start = end + 2)
            changed += body.substr(start, end - start) + lineEnd;
        return changed + ivLine + lastLineEnd;
    };
}

// Twelve tokens; each case below changes one of them or adds a thirteenth.
const std::string realFmtp = "96 352 0 16 40 10 14 2 255 0 0 44100";

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedAnnounce,
    testing::Values(AcceptedAnnounceCase { "DacpIdWithDashes", "A1-B2-C3", realFmtp, "a1b2c3" },
                    AcceptedAnnounceCase { "ThirteenFmtpTokens", "1F", "96 352 0 16 40 10 14 2 255 0 0 44100 7", "1f" },
                    AcceptedAnnounceCase { "LargestFrameLength", "1F", "96 4096 0 16 40 10 14 2 255 0 0 44100", "1f" },
                    AcceptedAnnounceCase { "BareLineFeeds", "1F", realFmtp, "1f", ivLastWithLineEnds("\n", "\n") },
                    AcceptedAnnounceCase { "UnterminatedIvLine", "1F", realFmtp, "1f", ivLastWithLineEnds("\r\n", "") },
                    AcceptedAnnounceCase { "BareLineFeedsAndUnterminatedIvLine", "1F", realFmtp, "1f",
                                           ivLastWithLineEnds("\n", "") }),
    [](const auto& info) { return std::string(info.param.name); });

/** The wrapped key of a sender that used some other receiver's public key. */
std::string keyWrappedWithAnotherKey(const juce::MemoryBlock& key)
{
    // A fresh 2048-bit key, unrelated to the receiver's, so the receiver cannot unwrap what it
    // encrypts.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> other(EVP_RSA_gen(2048), &EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(other.get(), nullptr),
                                                                      &EVP_PKEY_CTX_free);
    EVP_PKEY_encrypt_init(context.get());
    // OAEP padding, matching the rsaaeskey wrapping this test expects the receiver to read.
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING);
    std::size_t size = 0;
    const auto* in = static_cast<const unsigned char*>(key.getData());
    // The first call, with a null output, only sets size to the space needed; the second call
    // writes the data, and setSize trims the block to the length actually written.
    EVP_PKEY_encrypt(context.get(), nullptr, &size, in, key.getSize());
    juce::MemoryBlock wrapped(size);
    EVP_PKEY_encrypt(context.get(), static_cast<unsigned char*>(wrapped.getData()), &size, in, key.getSize());
    wrapped.setSize(size);
    // Base64 text, as the rsaaeskey attribute carries it.
    return juce::Base64::toBase64(wrapped.getData(), wrapped.getSize()).toStdString();
}

// Expects the attribute to be present and its line ended by CRLF. An empty value removes the whole
// line with its CRLF; otherwise only the text before the CRLF is replaced, e.g. "a=aesiv:ABC\r\n"
// with "!!!!" becomes "a=aesiv:!!!!\r\n".
std::string replaceAttribute(std::string body, const std::string& name, const std::string& value)
{
    const auto start = body.find("a=" + name + ":");
    const auto end = body.find("\r\n", start);
    if (value.empty())
        return body.erase(start, end + 2 - start);
    return body.replace(start, end - start, "a=" + name + ":" + value);
}

struct RejectedAnnounceCase
{
    const char* name;
    std::function<void(ScriptedSender&, std::string& headers, std::string& body)> change;
    std::string expectedLog;
    // Set only for the Apple Music case, where the owner is expected to hear a refusal before the
    // close.
    bool refused = false;

    friend void PrintTo(const RejectedAnnounceCase& c, std::ostream* os) { *os << c.name; }
};

class RejectedAnnounce : public RtspConnectionTest, public testing::WithParamInterface<RejectedAnnounceCase>
{
};

TEST_P(RejectedAnnounce, ClosesWithoutAnswerAndTellsTheListenerNothing)
{
    auto sender = connectSender();
    auto headers = sender->announceHeaders();
    auto body = sender->sessionDescription();
    // Each case changes the headers or the SDP body in place, before the request is built.
    GetParam().change(*sender, headers, body);

    // Sent raw, so the changed headers go out exactly as they are, with Content-Length recomputed
    // from the changed body.
    sender->sendRaw(fmt::format("ANNOUNCE rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n{}Content-Length: {}\r\n\r\n{}",
                                headers, body.size(), body));

    EXPECT_TRUE(sender->closedWithoutAnswer());
    EXPECT_TRUE(log.waitFor(GetParam().expectedLog)) << GetParam().expectedLog;
    EXPECT_TRUE(log.waitFor("Failed to handle RtspRequest"));
    // Waits for the owner's close notice, which comes last, before checking that the listener
    // heard nothing.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return !ownerEvents.empty() && ownerEvents.back() == "closed"; }, 10s));
    EXPECT_TRUE(listener.events.empty());
    if (GetParam().refused)
    {
        EXPECT_EQ(ownerEvents, (Events { "refused Currently Tandrel does not support Apple Music", "closed" }));
    }
    else
    {
        EXPECT_EQ(ownerEvents, Events { "closed" }); // the owner is not asked about a broken ANNOUNCE
    }
}

void setFmtp(std::string& body, const std::string& fmtp)
{
    body = replaceAttribute(body, "fmtp", fmtp);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RejectedAnnounce,
    testing::Values(
        RejectedAnnounceCase { "EmptyBody", [](auto&, auto&, auto& body) { body.clear(); }, "Expected content" },
        RejectedAnnounceCase { "AppleMusic",
                               [](auto&, auto& headers, auto&) {
                                   // 14 is the length of "AirPlay/381.13".
                                   headers.replace(headers.find("AirPlay/381.13"), 14, "Music/1.2.3");
                               },
                               "Refusing to connect to Apple Music", true },
        RejectedAnnounceCase { "DacpIdWithoutDigits",
                               [](auto&, auto& headers, auto&) {
                                   // 25 is the length of "DACP-ID: A1B2C3D4E5F60718": 9 characters
                                   // of name and space plus 16 hex digits.
                                   headers.replace(headers.find("DACP-ID: A1B2C3D4E5F60718"), 25, "DACP-ID: zz");
                               },
                               "Invalid DACP-ID: zz" },
        RejectedAnnounceCase { "DacpIdZero",
                               [](auto&, auto& headers, auto&) {
                                   // A DACP-ID of zero is refused like one without digits.
                                   headers.replace(headers.find("DACP-ID: A1B2C3D4E5F60718"), 25, "DACP-ID: 0");
                               },
                               "Invalid DACP-ID: 0" },
        RejectedAnnounceCase { "ElevenFmtpTokens",
                               [](auto&, auto&, auto& body) { setFmtp(body, "96 352 0 16 40 10 14 2 255 0 0"); },
                               "Invalid fmtp. (11 parts)" },
        RejectedAnnounceCase { "BitDepth24",
                               [](auto&, auto&, auto& body) { setFmtp(body, "96 352 0 24 40 10 14 2 255 0 0 44100"); },
                               "Unsupported bit depth (24)" },
        RejectedAnnounceCase { "BitDepthThatNarrowsTo16",
                               [](auto&, auto&, auto& body) { setFmtp(body, "96 352 0 272 40 10 14 2 255 0 0 44100"); },
                               "Unsupported bit depth (272)" },
        RejectedAnnounceCase { "OneChannel",
                               [](auto&, auto&, auto& body) { setFmtp(body, "96 352 0 16 40 10 14 1 255 0 0 44100"); },
                               "Unsupported channel count (1)" },
        RejectedAnnounceCase { "FrameLengthZero",
                               [](auto&, auto&, auto& body) { setFmtp(body, "96 0 0 16 40 10 14 2 255 0 0 44100"); },
                               "Unsupported frame length (0)" },
        RejectedAnnounceCase { "FrameLengthAbove4096",
                               [](auto&, auto&, auto& body) { setFmtp(body, "96 4097 0 16 40 10 14 2 255 0 0 44100"); },
                               "Unsupported frame length (4097)" },
        RejectedAnnounceCase { "SampleRate48000",
                               [](auto&, auto&, auto& body) { setFmtp(body, "96 352 0 16 40 10 14 2 255 0 0 48000"); },
                               "Unsupported sample rate (48000)" },
        RejectedAnnounceCase { "DacpIdOfControlCharacters",
                               [](auto&, auto& headers, auto&) {
                                   // The escape, bell and line feed are expected in the log as
                                   // \x1B, \x07 and \x0A, so the value cannot break the log line
                                   // or add a fake one.
                                   headers.replace(headers.find("DACP-ID: A1B2C3D4E5F60718"), 25,
                                                   "DACP-ID: \x1B]zz\x07\nJUNK");
                               },
                               "Invalid DACP-ID: \\x1B]zz\\x07\\x0AJUNK" },
        RejectedAnnounceCase { "CompatibleVersion1",
                               [](auto&, auto&, auto& body) { setFmtp(body, "96 352 1 16 40 10 14 2 255 0 0 44100"); },
                               "Unsupported ALAC version (1)" },
        RejectedAnnounceCase { "MissingIv", [](auto&, auto&, auto& body) { body = replaceAttribute(body, "aesiv", ""); },
                               "Missing aesiv attribute" },
        RejectedAnnounceCase { "TwelveByteIv",
                               [](auto&, auto&, auto& body) { body = replaceAttribute(body, "aesiv", "AAAAAAAAAAAAAAAA"); },
                               "Client announced aeskey of 12 bytes, but expected 16 bytes" },
        RejectedAnnounceCase { "IvNotBase64",
                               [](auto&, auto&, auto& body) { body = replaceAttribute(body, "aesiv", "!!!!"); },
                               "Failed to decode aesiv" },
        RejectedAnnounceCase { "KeyWrappedWithAnotherKey",
                               [](auto& sender, auto&, auto& body) {
                                   // Wraps the sender's own key, but with another public key, so
                                   // unwrapping fails while the rest of the request stays valid.
                                   body = replaceAttribute(body, "rsaaeskey", keyWrappedWithAnotherKey(sender.getAesKey()));
                               },
                               "Failed to rda decode rsaaeskey" },
        RejectedAnnounceCase { "FifteenByteKey",
                               [](auto&, auto&, auto& body) {
                                   // Fifteen zero bytes wrapped with the receiver's own test key:
                                   // unwrapping succeeds, so the length check is what refuses it.
                                   const auto wrapped = tandrel::test::TestRsaKey::get().wrap(juce::MemoryBlock(15, true));
                                   body = replaceAttribute(body, "rsaaeskey",
                                                           juce::Base64::toBase64(wrapped.getData(), wrapped.getSize())
                                                               .toStdString());
                               },
                               "Client announced rsaaeskey of 15 bytes, but expected 16 bytes" },
        RejectedAnnounceCase { "BrokenSessionDescription",
                               [](auto&, auto&, auto& body) { body = "this is not SDP"; },
                               "Failed to parse session profile" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtspConnectionTest, AnAnnounceOfAnotherSenderOnTheSameConnectionIsRefused)
{
    auto sender = announcedSender();
    auto headers = sender->announceHeaders();
    // The first ANNOUNCE set the DACP-ID to A1B2C3D4E5F60718; a different one on the same
    // connection ends it.
    headers.replace(headers.find("DACP-ID: A1B2C3D4E5F60718"), 25, "DACP-ID: 1234");
    sender->sendRaw(fmt::format("ANNOUNCE * RTSP/1.0\r\n{}Content-Length: {}\r\n\r\n{}", headers,
                                sender->sessionDescription().size(), sender->sessionDescription()));

    EXPECT_TRUE(sender->closedWithoutAnswer());
    EXPECT_TRUE(log.waitFor("Given DACP-ID (1234) doesn't match the one we got previously (a1b2c3d4e5f60718)"));
    EXPECT_TRUE(log.waitFor("DACP-ID Was ignored! Dropping the connection."));
    ASSERT_TRUE(waitForEvents(1));
    // The listener from the first ANNOUNCE is still set, so the close reaches it.
    EXPECT_EQ(listener.events, Events { "closed" });
}

TEST_F(RtspConnectionTest, AnOwnerThatNeverAnswersLetsTheAnnounceTimeOut)
{
    // The owner records the DACP-ID but never answers, so the announce waits out dacpIdTimeout
    // (300 ms).
    answerDacpId.reset();
    auto sender = connectSender();
    EXPECT_FALSE(sender->announce());
    EXPECT_TRUE(log.waitFor("Getting response timed out! Dropping the connection."));
    // Nothing reached the listener, because the connection never got past the owner's decision.
    EXPECT_TRUE(listener.events.empty());
}

TEST_F(RtspConnectionTest, SetupAnswersWithTheReceiverPortInAllThreePlaces)
{
    auto sender = announcedSender();
    const auto response = sender->setup();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // listener.port (6010 by default) is given for all three ports, whatever the sender proposed.
    EXPECT_EQ(response->header("Transport"),
              "RTP/AVP/UDP;unicast;mode=record;server_port=6010;control_port=6010;timing_port=6010");
    EXPECT_EQ(response->header("Session"), "1");
    // The control port is taken from the request before the listener is asked for a port.
    EXPECT_EQ(listener.events, (Events { fmt::format("control-port {}", sender->getControlPort()), "port" }));
}

struct FailedSetupCase
{
    const char* name;
    bool announced;
    std::optional<unsigned short> port;
    // The header is left out entirely when this is empty.
    std::string transport; // empty: no header
    std::string expectedLog;

    friend void PrintTo(const FailedSetupCase& c, std::ostream* os) { *os << c.name; }
};

class FailedSetup : public RtspConnectionTest, public testing::WithParamInterface<FailedSetupCase>
{
};

TEST_P(FailedSetup, ClosesWithoutAnswer)
{
    auto sender = GetParam().announced ? announcedSender() : connectSender();
    // Set after the announce, so only the SETUP uses this port answer.
    listener.port = GetParam().port;
    // The header line with its CRLF, or nothing at all when the case has no transport.
    const auto header = GetParam().transport.empty() ? std::string() : "Transport: " + GetParam().transport + "\r\n";
    sender->sendRaw("SETUP * RTSP/1.0\r\nCSeq: 9\r\n" + header + "\r\n");

    EXPECT_TRUE(sender->closedWithoutAnswer());
    EXPECT_TRUE(log.waitFor(GetParam().expectedLog)) << GetParam().expectedLog;
}

const std::string goodTransport = "RTP/AVP/UDP;unicast;mode=record;control_port=6001;timing_port=6002";

INSTANTIATE_TEST_SUITE_P(
    Table, FailedSetup,
    testing::Values(
        FailedSetupCase { "NoTransport", true, 6010, "", "Header \"Transport\" not found" },
        FailedSetupCase { "ControlPortZero", true, 6010, "RTP/AVP/UDP;control_port=0;timing_port=6002",
                          "Invalid control port number (0)" },
        FailedSetupCase { "ControlPortBeyond16Bits", true, 6010, "RTP/AVP/UDP;control_port=71537;timing_port=6002",
                          "Invalid control port number (71537)" },
        FailedSetupCase { "NoTimingPort", true, 6010, "RTP/AVP/UDP;CONTROL_PORT=6001", "Invalid timing port number (0)" },
        FailedSetupCase { "NoListener", false, 6010, goodTransport, "Failed to get RtpReceiver port" },
        FailedSetupCase { "PortZero", true, 0, goodTransport, "Failed to get RtpReceiver port" },
        FailedSetupCase { "NoAnswer", true, std::nullopt, goodTransport, "Failed to get RtpReceiver port" }),
    [](const auto& info) { return std::string(info.param.name); });

/** A DAAP body: an "mlit" container with the four text items. */
std::string daapBody()
{
    using tandrel::test::daapItem;
    // An mlit container holding title, album, artist and genre items; expected to be reported as
    // "daap Title|Album|Artist|Genre".
    return daapItem("mlit", daapItem("minm", "Title") + daapItem("asal", "Album") + daapItem("asar", "Artist")
                                + daapItem("asgn", "Genre"));
}

std::string encodedImage(juce::ImageFileFormat&& format, int width, int height)
{
    // A cleared RGB image, so only the width and height carry information once the image is
    // decoded again.
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::MemoryOutputStream stream;
    format.writeImageToStream(image, stream);
    // The encoded bytes, ready to send as a body.
    return std::string(static_cast<const char*>(stream.getData()), stream.getDataSize());
}

struct SetParameterCase
{
    const char* name;
    std::string contentType;
    std::function<std::string()> body;
    // Events expected before "torn down", which the test adds itself.
    Events expected;
    std::string expectedLog = {};

    friend void PrintTo(const SetParameterCase& c, std::ostream* os) { *os << c.name; }
};

class SetParameter : public RtspConnectionTest, public testing::WithParamInterface<SetParameterCase>
{
};

TEST_P(SetParameter, IsAnswered200AndReported)
{
    auto sender = announcedSender();
    const auto response = sender->setParameter(GetParam().contentType, GetParam().body());

    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // A TEARDOWN afterwards shows that everything before it was delivered.
    EXPECT_TRUE(sender->teardown());
    // One more than expected, to count the "torn down" event.
    ASSERT_TRUE(waitForEvents(GetParam().expected.size() + 1));
    auto expected = GetParam().expected;
    expected.push_back("torn down");
    // Album art is decoded on a thread of its own, so it may come after later events.
    EXPECT_THAT(listener.events, testing::UnorderedElementsAreArray(expected));
    // Only cases that name a log line check for it.
    if (!GetParam().expectedLog.empty())
    {
        EXPECT_TRUE(log.contains(GetParam().expectedLog)) << GetParam().expectedLog;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetParameter,
    testing::Values(
        SetParameterCase { "Volume", "text/parameters", [] { return std::string("volume: -15.5\r\n"); }, { "volume -15.5" } },
        SetParameterCase { "VolumeSixDecimals", "text/parameters", [] { return std::string("volume: -20.000000\r\n"); },
                           { "volume -20" } },
        SetParameterCase { "Progress", "text/parameters", [] { return std::string("progress: 1/2/3\r\n"); },
                           { "progress 1 2 3" } },
        SetParameterCase { "ProgressOfTwoNumbers", "text/parameters", [] { return std::string("progress: 1/2\r\n"); },
                           {}, "Expected 3 parts of the progress data" },
        SetParameterCase { "OtherText", "text/parameters", [] { return std::string("muted: 1\r\n"); }, {} },
        SetParameterCase { "Daap", "application/x-dmap-tagged", daapBody, { "daap Title|Album|Artist|Genre" } },
        SetParameterCase { "Jpeg", "image/jpeg", [] { return encodedImage(juce::JPEGImageFormat(), 3, 2); }, { "art 3x2" } },
        SetParameterCase { "Png", "image/png", [] { return encodedImage(juce::PNGImageFormat(), 5, 4); }, { "art 5x4" } },
        SetParameterCase { "NoImage", "image/none", [] { return std::string(); }, { "art none" } },
        SetParameterCase { "UndecodableImage", "image/jpeg", [] { return std::string("\xFF\xD8 not really"); },
                           { "art none" } },
        SetParameterCase { "ImageOfTooManyPixels", "image/png",
                           [] { return tandrel::test::withPngSize(tandrel::test::testPng(2, 2), 6000, 4000); },
                           { "art none" }, "is more than" },
        // The framework's own loader took the process down with this one.
        SetParameterCase { "JpegNamingAMissingHuffmanTable", "image/jpeg",
                           [] { return tandrel::test::withJpegScanTables(tandrel::test::testJpeg(16, 16), 0xFF); },
                           { "art none" }, "not decoded" },
        SetParameterCase { "NoContentType", "", [] { return std::string("volume: -3\r\n"); }, {},
                           "Unhandled empty setParameter request" },
        SetParameterCase { "UnknownContentType", "text/x-unknown", [] { return std::string("x"); }, {},
                           "Unhandled non-empty setParameter request" },
        SetParameterCase { "ControlCharactersInAnUnhandledRequest", "text/\x1B[31mred\nFAKE", [] { return std::string("x"); },
                           {}, "Content-Type=text/\\x1B[31mred\\x0AFAKE " },
        SetParameterCase { "DaapAtTheTextBodyBound", "application/x-dmap-tagged",
                           [] { return tandrel::test::daapItem("minm", std::string(64 * 1024 - 8, 'T')); },
                           { "daap " + std::string(1024, 'T') + "|||" } },
        SetParameterCase { "TextAtTheTextBodyBound", "text/parameters",
                           [] { return "volume: -3" + std::string(64 * 1024 - 10, ' '); }, { "volume -3" } },
        SetParameterCase { "AlbumArtAboveTheTextBodyBound", "image/jpeg",
                           [] { return "\xFF\xD8" + std::string(1024 * 1024, '\x01'); }, { "art none" } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtspConnectionTest, RecordFlushAndTeardownAreAnsweredAndReported)
{
    auto sender = announcedSender();
    // record(), flush() and teardown() are sent in that order; each is answered before the next is
    // sent.
    EXPECT_EQ(sender->record().value_or(ScriptedSender::Response {}).status, 200);
    EXPECT_EQ(sender->flush().value_or(ScriptedSender::Response {}).status, 200);
    EXPECT_EQ(sender->teardown().value_or(ScriptedSender::Response {}).status, 200);
    ASSERT_TRUE(waitForEvents(3));
    // The flush point values come from the sender's flush() request.
    EXPECT_EQ(listener.events, (Events { "playing", "flush seq=1000 rtptime=0", "torn down" }));
}

struct FlushCase
{
    const char* name;
    std::string headers;
    // A single expected event, compared with the whole list.
    std::string expected;

    friend void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }
};

class Flush : public RtspConnectionTest, public testing::WithParamInterface<FlushCase>
{
};

TEST_P(Flush, IsAnswered200AndReportedWithItsResumePoint)
{
    auto sender = announcedSender();
    // Only these headers are sent with FLUSH, so each case controls what RTP-Info is seen.
    EXPECT_EQ(sender->request("FLUSH", GetParam().headers).value_or(ScriptedSender::Response {}).status, 200);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(listener.events, Events { GetParam().expected });
}

INSTANTIATE_TEST_SUITE_P(
    Table, Flush,
    testing::Values(FlushCase { "WithRtpInfo", "Session: 1\r\nRTP-Info: seq=38259;rtptime=1121583025\r\n",
                                "flush seq=38259 rtptime=1121583025" },
                    FlushCase { "WithoutRtpInfo", "Session: 1\r\n", "flush seq=? rtptime=?" },
                    FlushCase { "WithUnreadableRtpInfo", "RTP-Info: seq=-1;rtptime=0x10\r\n", "flush seq=? rtptime=?" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtspConnectionTest, GetParameterAlwaysAnswersVolumeZero)
{
    // No ANNOUNCE is needed for GET_PARAMETER.
    auto sender = connectSender();
    const auto response = sender->getParameter();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->content, "volume: 0.000000\r\n");
    EXPECT_EQ(response->header("Content-Type"), "text/parameters");
    // 18 is the length of "volume: 0.000000\r\n".
    EXPECT_EQ(response->header("Content-Length"), "18");
}

TEST_F(RtspConnectionTest, TwoRequestsInOneSegmentAreAnsweredInOrder)
{
    auto sender = connectSender();
    // Both requests are in one write, so the second is already buffered while the first is
    // answered.
    sender->sendRaw("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nGET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    const auto first = sender->readResponse();
    const auto second = sender->readResponse();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->header("CSeq"), "1");
    EXPECT_EQ(first->header("Public").empty(), false);
    EXPECT_EQ(second->header("CSeq"), "2");
    // The second answer is told apart by its GET_PARAMETER body.
    EXPECT_EQ(second->content, "volume: 0.000000\r\n");
}

TEST_F(RtspConnectionTest, ABodyArrivingInPiecesIsReadToItsLength)
{
    auto sender = announcedSender();
    sender->sendRaw("SET_PARAMETER * RTSP/1.0\r\nCSeq: 5\r\nContent-Type: text/parameters\r\n"
                    "Content-Length: 15\r\n\r\nvolume:");
    // Part of the body waits for 30 ms; nothing may be reported until the body is complete.
    tandrel::test::pumpFor(30ms);
    EXPECT_TRUE(listener.events.empty());
    sender->sendRaw(" -10.25\r\n");

    const auto response = sender->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header("CSeq"), "5");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(listener.events, Events { "volume -10.25" });
}

TEST_F(RtspConnectionTest, AHeadThatBreaksTheGrammarIsDiscardedWithWhatFollowedIt)
{
    auto sender = connectSender();
    // The valid OPTIONS after the broken head is in the same write and is expected to be lost with
    // it.
    sender->sendRaw("NOT AN RTSP HEAD\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_TRUE(log.waitFor("Failed to parse Rtsp request"));
    // Only 100 ms, because no answer is expected.
    EXPECT_FALSE(sender->readResponse(100ms));

    // The connection stays open after the broken head: a fresh request is answered.
    const auto response = sender->options(false);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

struct BrokenRequestCase
{
    const char* name;
    std::string request;
    std::string expectedLog;

    friend void PrintTo(const BrokenRequestCase& c, std::ostream* os) { *os << c.name; }
};

class BrokenRequest : public RtspConnectionTest, public testing::WithParamInterface<BrokenRequestCase>
{
};

TEST_P(BrokenRequest, ClosesTheConnectionAndTheSessionLetsItGo)
{
    auto sender = announcedSender();
    // The session destroys a closed connection inside the notice, as the real one does.
    listener.onClosed = [this] { connection.reset(); };
    // Each request closes the connection, which notifies the listener that was set by the earlier
    // announce.
    sender->sendRaw(GetParam().request);

    EXPECT_TRUE(sender->closedWithoutAnswer());
    EXPECT_TRUE(log.waitFor(GetParam().expectedLog)) << GetParam().expectedLog;
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(listener.events, Events { "closed" });
    // Null shows that the connection was destroyed from inside its own close notice and the test
    // still went on.
    EXPECT_EQ(connection, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenRequest,
    testing::Values(BrokenRequestCase { "Pause", "PAUSE * RTSP/1.0\r\nCSeq: 3\r\n\r\n", "Unknown request (PAUSE)" },
                    BrokenRequestCase { "UnanswerableChallenge", "OPTIONS * RTSP/1.0\r\nApple-Challenge: !!!!\r\n\r\n",
                                        "Generating response from Apple Challenge failed" },
                    BrokenRequestCase { "ContentLengthNotANumber",
                                        "SET_PARAMETER * RTSP/1.0\r\nContent-Length: 12abc\r\n\r\n", "Invalid Content-Length" },
                    BrokenRequestCase { "ContentLengthTooLarge",
                                        "SET_PARAMETER * RTSP/1.0\r\nContent-Length: 999999999999\r\n\r\n",
                                        "Invalid Content-Length" },
                    BrokenRequestCase { "ContentLengthOfControlCharacters",
                                        "SET_PARAMETER * RTSP/1.0\r\nContent-Length: 12\x1B[2J\r\n\r\n",
                                        "Invalid Content-Length (12\\x1B[2J)" },
                    BrokenRequestCase { "AnnounceBodyAboveTheTextBodyBound",
                                        "ANNOUNCE * RTSP/1.0\r\nContent-Length: 65537\r\n\r\nv=0\r\n",
                                        "Refusing ANNOUNCE with a body of 65537 bytes: at most 65536 are taken for it" },
                    BrokenRequestCase { "TextParametersAboveTheTextBodyBound",
                                        "SET_PARAMETER * RTSP/1.0\r\nContent-Type: text/parameters\r\n"
                                        "Content-Length: 65537\r\n\r\nvolume: -3\r\n",
                                        "Refusing SET_PARAMETER with a body of 65537 bytes: at most 65536 are taken for it" },
                    BrokenRequestCase { "DaapAboveTheTextBodyBound",
                                        "SET_PARAMETER * RTSP/1.0\r\nContent-Type: application/x-dmap-tagged\r\n"
                                        "Content-Length: 8388616\r\n\r\nminm\x00\x80\x00\x00",
                                        "Refusing SET_PARAMETER with a body of 8388616 bytes: at most 65536 are taken for it" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtspConnectionTest, APeerThatGoesAwayIsReportedToTheListenerOrWithoutOneToTheOwner)
{
    // Announced, so the listener set by the owner hears the close.
    auto* announced = announcedSender();
    disconnect(announced);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(listener.events, Events { "closed" });

    // Replacing the connection destroys the first one. The new one is never announced and has no
    // listener, so its close goes to the owner. The "dacp-id" entry is left over from the first
    // connection's announce.
    auto* pending = connectSender();
    disconnect(pending);
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return ownerEvents == Events { "dacp-id a1b2c3d4e5f60718", "closed" }; }, 10s));
}

TEST_F(RtspConnectionTest, AStalledBodyEndsTheConnectionAtTheReadDeadline)
{
    // Built by hand rather than through connectSender, so the read deadline can be set before the
    // connection exists.
    auto* sender = senders
                       .emplace_back(std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"),
                                                                      acceptor.local_endpoint().port()))
                       .get();
    settings.tcpLimits.readTimeout = 100ms;
    // No DACP-ID callback is set; the request below never gets that far.
    connection = std::make_unique<RtspConnection>(acceptor.accept(), juce::MACAddress(mac), settings);
    connection->onClosed = [this](RtspConnection*) { ownerEvents.push_back("closed"); };
    connection->start();

    // Content-Length says 100, but only 6 body bytes are sent, so the read waits until the 100 ms
    // deadline ends it.
    sender->sendRaw("SET_PARAMETER * RTSP/1.0\r\nContent-Length: 100\r\n\r\nvolume");
    EXPECT_TRUE(sender->closedWithoutAnswer());
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return ownerEvents == Events { "closed" }; }, 10s));
}

struct LetGoDuringDecisionCase
{
    const char* name;
    bool destroyed; // destroyed by its owner; otherwise closed from another thread, as a full budget does

    friend void PrintTo(const LetGoDuringDecisionCase& c, std::ostream* os) { *os << c.name; }
};

class LetGoDuringDecision : public RtspConnectionTest, public testing::WithParamInterface<LetGoDuringDecisionCase>
{
};

// An ANNOUNCE waiting for its owner's DACP-ID decision when the owner lets the connection
// go: the network thread stops waiting at once instead of for the whole time-out, and
// nothing is logged as a failure, since its owner caused it.
TEST_P(LetGoDuringDecision, StopsWaitingAtOnceAndQuietly)
{
    // The owner never answers, so the network thread can only stop waiting because the connection
    // was let go, or after 60 s.
    answerDacpId.reset();
    settings.dacpIdTimeout = 60s; // far longer than the test waits
    auto* sender = addSender();
    const auto announce = "ANNOUNCE * RTSP/1.0\r\n" + sender->announceHeaders() + "Content-Length: "
                          + std::to_string(sender->sessionDescription().size()) + "\r\n\r\n"
                          + sender->sessionDescription();
    sender->sendRaw(announce);

    // The whole request waits on the accepted socket before the connection starts, so once
    // the socket holds nothing more the network thread has taken the request and is on its
    // way to ask the owner; this thread runs no message until the connection is let go.
    auto socket = acceptor.accept();
    // The whole request is in the socket's receive buffer before the connection exists.
    ASSERT_TRUE(waitFor([&] { return socket.available() == announce.size(); }));
    // A duplicate descriptor for the same socket, so the test can still ask how much is unread
    // after the socket is moved into the connection.
    const int watched = ::dup(socket.native_handle());
    ASSERT_GE(watched, 0);
    startConnection(std::move(socket));
    // Zero unread bytes mean the connection has read the whole request, and so it is waiting for
    // the owner's decision.
    const bool taken = waitFor([&] {
        int unread = 0;
        return ::ioctl(watched, FIONREAD, &unread) == 0 && unread == 0;
    });
    ::close(watched); // the connection's socket must be the last to close
    ASSERT_TRUE(taken);

    // Destroyed on this thread, or closed from a separate thread that is joined at once.
    if (GetParam().destroyed)
        connection.reset();
    else
        std::thread([this] { connection->close(); }).join();
    EXPECT_TRUE(sender->closedWithoutAnswer());
    if (GetParam().destroyed)
    {
        // After destruction, no owner notice is expected, even after messages have run for 50 ms.
        tandrel::test::pumpFor(50ms);
        EXPECT_TRUE(ownerEvents.empty());
    }
    else
    {
        // The request has ended, long before its time-out, once its end reaches the owner.
        EXPECT_TRUE(tandrel::test::pumpUntil([&] { return !ownerEvents.empty() && ownerEvents.back() == "closed"; }, 5s));
    }
    // None of the failure lines may appear, whichever way the connection was let go.
    EXPECT_FALSE(log.contains("DACP-ID Was ignored! Dropping the connection."));
    EXPECT_FALSE(log.contains("Getting response timed out!"));
    EXPECT_FALSE(log.contains("Failed to handle RtspRequest"));
}

INSTANTIATE_TEST_SUITE_P(Table, LetGoDuringDecision,
                         testing::Values(LetGoDuringDecisionCase { "destroyed", true },
                                         LetGoDuringDecisionCase { "closedFromAnotherThread", false }),
                         [](const testing::TestParamInfo<LetGoDuringDecisionCase>& info) { return info.param.name; });

TEST_F(RtspConnectionTest, AConnectionStartsOnlyOnce)
{
    auto sender = connectSender();
    // A second start on a running connection only logs.
    connection->start();
    EXPECT_TRUE(log.contains("Already started, not starting"));
    // The running connection still answers after the refused second start.
    EXPECT_TRUE(sender->options(false));
}
/** Stands in for the client session of a sender that plays: it hands the announced
    stream to an RTP receiver and answers SETUP with the receiver's port, as the session
    does. */
class PlayingListener : public RecordingListener
{
public:
    PlayingListener()
    {
        // Counts sync packets the receiver reports; tests wait on this count to know that
        // everything sent before a sync has been handled.
        receiver.onSyncReceived = [this](double) { ++syncs; };
    }

    void rtspConnectionAnnounced(RtspConnection* connection) override
    {
        RecordingListener::rtspConnectionAnnounced(connection);
        // Uses the IV, key and config the base class stored from the same announce, which came
        // before this call.
        ASSERT_TRUE(receiver.setStreamParameters(iv, key, config));
        receiver.setPeerAddress(asio::ip::make_address(connection->getRemoteAddress().toStdString()));
        receiver.start();
        // Called after start, once the stream parameters and peer address are set.
        receiver.requestReset();
    }

    void rtspConnectionControlPortReceived(RtspConnection* connection, unsigned short controlPort) override
    {
        RecordingListener::rtspConnectionControlPortReceived(connection, controlPort);
        receiver.setControlPort(controlPort);
    }

    void rtspConnectionFlushed(RtspConnection* connection, const RtpFlushPoint& point) override
    {
        RecordingListener::rtspConnectionFlushed(connection, point);
        receiver.flush(point);
    }

    // Answers with the receiver's real port instead of the fixed one, so the sender streams to it.
    void rtspConnectionServerPortRequested(RtspConnection*, moodycamel::BlockingConcurrentQueue<unsigned short>& queue) override
    {
        events.push_back("port");
        queue.enqueue(receiver.getPort());
    }

    RtpReceiver receiver { getSharedIoContext().ioContext };
    // Atomic because the test reads it while waiting and the receiver's callback increments it.
    std::atomic<int> syncs { 0 };
};

using tandrel::test::status;

TEST_F(RtspConnectionTest, AStreamPlaysThroughToTheAudioSampleForSample)
{
    PlayingListener session;
    activeListener = &session;
    auto sender = connectSender();

    ASSERT_EQ(status(sender->options()), 200);
    EXPECT_TRUE(sender->challengeVerified);
    ASSERT_EQ(status(sender->announce()), 200);
    const auto setup = sender->setup();
    ASSERT_EQ(status(setup), 200);
    const auto port = session.receiver.getPort();
    // The SETUP answer carries the RTP receiver's own port.
    EXPECT_NE(setup->header("Transport").find(fmt::format("server_port={};", port)), std::string::npos);
    ASSERT_EQ(status(sender->record()), 200);
    ASSERT_EQ(status(sender->setParameter("text/parameters", "volume: -11.5\r\n")), 200);

    // More than the receiver pre-buffers; one packet only arrives when it is asked for.
    constexpr int packets = 120;
    constexpr std::uint32_t firstTimestamp = 77'777;
    // Per the comment above, one packet is held back until the receiver asks for it again; the
    // wait below needs at least one resend request answered.
    sender->streamAudio(port, firstTimestamp, packets, 300us, { 10 });
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return sender->answerResendRequests() >= 1; }, 10s));
    // The receiver handles one sender's datagrams in order: once it reports this sync
    // packet, it has handled everything before it.
    const int syncsBefore = session.syncs;
    sender->sendSync(port, firstTimestamp);
    // Waiting for a new sync report means every packet sent before it has been handled.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return session.syncs > syncsBefore; }, 10s));

    constexpr int blockFrames = 512;
    // 120 × 352 / 512 = 82 whole blocks (82.5 before integer division), so the first 41,984 frames
    // are compared.
    const auto wholeBlocks = packets * 352 / blockFrames;
    session.receiver.prepareToPlay(blockFrames, 44100.0);
    juce::AudioBuffer<float> block(2, blockFrames);
    // Interleaved stereo: frame n's left sample is at 2n and its right sample at 2n + 1, as 16-bit
    // values scaled by 32768.
    const auto expected = tandrel::test::makeSignal(firstTimestamp, static_cast<std::size_t>(wholeBlocks * blockFrames));
    for (int b = 0; b < wholeBlocks; ++b)
    {
        session.receiver.getNextAudioBlock(juce::AudioSourceChannelInfo(block));
        for (int i = 0; i < blockFrames; ++i)
        {
            const auto frame = static_cast<std::size_t>(b * blockFrames + i);
            ASSERT_EQ(block.getSample(0, i), expected[2 * frame] / 32768.0f) << "frame " << frame;
            ASSERT_EQ(block.getSample(1, i), expected[2 * frame + 1] / 32768.0f) << "frame " << frame;
        }
    }

    // The result is not asserted; the comparison below fails if the events never arrive.
    tandrel::test::pumpUntil([&] { return session.events.size() >= announcedEvents.size() + 4; }, 10s);
    auto expectedEvents = announcedEvents;
    expectedEvents.insert(expectedEvents.end(), { fmt::format("control-port {}", sender->getControlPort()), "port",
                                                  "playing", "volume -11.5" });
    EXPECT_EQ(session.events, expectedEvents);
    // Reset before the local session goes out of scope, because the connection points at it as its
    // listener.
    connection.reset();
}

/** The audio thread of a device at the sender's rate, in step with the sender's clock: one
    block of one packet's frames per packet time. It tells what each block held. */
class LockstepPlayer
{
public:
    // One packet's worth of frames (352 per packet), so each pull matches one packet sent.
    static constexpr int blockFrames = 352;

    // Prepared at the sender's 44100 Hz rate.
    explicit LockstepPlayer(RtpReceiver& source) : receiver(source) { receiver.prepareToPlay(blockFrames, 44100.0); }

    /** A new part of the stream is expected to begin at `ts`, after silence. */
    void expectStart(std::uint64_t ts)
    {
        nextTimestamp = ts;
        // Silence is allowed again until the new part starts.
        playing = false;
        silentBlocks = 0;
    }

    /** Pulls one block: silence before the part begins, then the test signal frame for
        frame. Anything else, silence once playing included, is a failure. */
    void pull()
    {
        juce::AudioBuffer<float> block(2, blockFrames);
        receiver.getNextAudioBlock(juce::AudioSourceChannelInfo(block));
        // A block silent on every channel counts as silence, which is a failure once the stream
        // has started playing.
        if (block.getMagnitude(0, blockFrames) == 0.0f) // every channel
        {
            EXPECT_FALSE(playing) << "the stream ran dry at frame " << nextTimestamp;
            ++silentBlocks;
            return;
        }
        // The signal expected from nextTimestamp on, interleaved left and right.
        const auto expected = tandrel::test::makeSignal(nextTimestamp, blockFrames);
        for (int i = 0; i < blockFrames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ(block.getSample(ch, i), expected[static_cast<std::size_t>(2 * i + ch)] / 32768.0f)
                    << "frame " << nextTimestamp + static_cast<std::uint64_t>(i);
        playing = true;
        // Moves on by one block, so the next pull expects the next packet's frames.
        nextTimestamp += blockFrames;
    }

    bool playing = false;
    int silentBlocks = 0;

private:
    // Only a reference: the receiver must outlive the player.
    RtpReceiver& receiver;
    std::uint64_t nextTimestamp = 0;
};

TEST_F(RtspConnectionTest, APausedStreamIsNotHeardAfterTheFlushAndResumesWithoutRunningDry)
{
    PlayingListener session;
    activeListener = &session;
    auto sender = connectSender();
    ASSERT_EQ(status(sender->announce()), 200);
    ASSERT_EQ(status(sender->setup()), 200);
    ASSERT_EQ(status(sender->record()), 200);
    const auto port = session.receiver.getPort();
    LockstepPlayer player(session.receiver);

    // Every sync packet the sender sends goes out after what it sent before it: once the
    // receiver has seen them all, it has handled every packet.
    int syncsSent = 0;
    // Each call is counted as one sync the receiver will report, the same as a settle, so settle
    // waits until every earlier call has been handled too.
    const auto sendPackets = [&](std::uint32_t ts, int packets) {
        sender->streamAudio(port, ts, packets, 0us);
        ++syncsSent;
    };
    const auto settle = [&] {
        sender->sendSync(port, 0);
        ++syncsSent;
        // Keeps the sender and the puller in lockstep: no block is pulled until all packets sent
        // so far are handled.
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return session.syncs >= syncsSent; }, 10s));
    };
    constexpr auto frames = static_cast<std::uint32_t>(LockstepPlayer::blockFrames);

    // Playing: silence while the receiver pre-buffers, then the stream.
    constexpr std::uint32_t start = 10'000;
    player.expectStart(start);
    // One packet, then one pull per slot; more than 80 silent blocks show the receiver buffered
    // before it started playing.
    for (int slot = 0; slot < 120; ++slot)
    {
        sendPackets(start + static_cast<std::uint32_t>(slot) * frames, 1);
        settle();
        player.pull();
    }
    ASSERT_TRUE(player.playing);
    EXPECT_GT(player.silentBlocks, 80) << "pre-buffered";

    // Paused: the sender flushes and sends nothing; what was queued is not heard.
    const auto resumeAt = sender->getNextTimestamp();
    ASSERT_EQ(status(sender->flush()), 200);
    // rfind(..., 0) == 0 checks that the last event starts with "flush".
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return !session.events.empty() && session.events.back().rfind("flush", 0) == 0; }, 10s));
    EXPECT_EQ(session.events.back(), fmt::format("flush seq={} rtptime={}", sender->getNextSequence(), resumeAt));
    player.expectStart(resumeAt);
    // Nothing is sent, so 30 silent pulls show that audio queued before the flush is not played.
    for (int slot = 0; slot < 30; ++slot)
        player.pull();
    EXPECT_EQ(player.silentBlocks, 30);

    // Resumed: pre-buffered again, so that 20 packets arriving late together (network
    // jitter of 160 ms) do not make it run dry.
    for (int slot = 0; slot < 200; ++slot)
    {
        // Slots 130 to 149 send nothing. Slot 150 sends 21 packets starting 20 slots back, which
        // covers slots 130 to 150, while pulls go on every slot. 20 × 352 frames is 7040, about
        // 160 ms at 44100 Hz.
        const auto ts = resumeAt + static_cast<std::uint32_t>(slot) * frames;
        if (slot == 150)
            sendPackets(ts - 20 * frames, 21);
        else if (slot < 130 || slot > 150)
            sendPackets(ts, 1);
        settle();
        player.pull();
    }
    EXPECT_TRUE(player.playing);
    // Pre-buffering again after the resume is what keeps the late burst from leaving the stream
    // dry.
    EXPECT_GT(player.silentBlocks, 80) << "pre-buffered after the resume";
    // Destroyed while the local session it points at still exists.
    connection.reset();
}
} // namespace

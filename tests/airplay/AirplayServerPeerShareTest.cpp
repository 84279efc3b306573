// test-labels: integration

#include "airplay/ServerPlaybackFixture.h"
#include "network/ConnectionBudget.h"

#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <thread>

namespace
{
using namespace tandrel::test;
using namespace std::chrono_literals;

constexpr std::size_t framesPerPacket = 352;

/** Hosts that try to keep every sender out, while one sender plays and a new one comes:
    the real server on loopback, where 127.0.0.2, 127.0.0.3, ... play other hosts. */
class PeerShareFixture : public ServerPlaybackFixture
{
protected:
    /** True when what the sender streams now comes out of its session whole, frame for
        frame. A sender that streamed before pauses first (FLUSH) and resumes where it left. */
    testing::AssertionResult plays(Sender& s)
    {
        constexpr int packets = 50;
        constexpr std::size_t frames = packets * framesPerPacket;
        auto first = std::uint32_t { 5'000 };
        if (s.sender->getNextTimestamp() != 0)
        {
            if (status(s.sender->flush()) != 200)
                return testing::AssertionFailure() << "FLUSH not answered";
            runPostedMessages(); // the pause reaches the session before the stream resumes
            first = s.sender->getNextTimestamp();
        }

        std::vector<float> l, r;
        pullSession(*s.session, 8'820, l, r); // the gain ramp settles while nothing is queued
        l.clear();
        r.clear();
        s.sender->streamAudio(s.port, first, packets, 100us);
        if (!s.waitUntilQueued())
            return testing::AssertionFailure() << "the stream never reached the receiver";
        pullSession(*s.session, frames + 44'100, l, r);

        std::size_t start = 0;
        while (start < l.size() && l[start] == 0.0f && r[start] == 0.0f)
            ++start;
        const auto signal = makeSignal(first, frames);
        std::size_t heard = 0;
        while (heard < frames && start + heard < l.size() && l[start + heard] == signal[2 * heard] / 32768.0f
               && r[start + heard] == signal[2 * heard + 1] / 32768.0f)
            ++heard;
        if (heard != frames)
            return testing::AssertionFailure() << heard << " of " << frames << " frames heard";
        return testing::AssertionSuccess();
    }

    /** Pulls one session alone, as the mix would (nothing else pulls the mix here). */
    static void pullSession(AirplayClientSession& session, std::size_t frames, std::vector<float>& l,
                            std::vector<float>& r)
    {
        constexpr int blockFrames = 512;
        juce::AudioBuffer<float> block(2, blockFrames);
        for (std::size_t done = 0; done < frames; done += blockFrames)
        {
            block.clear();
            session.getNextAudioBlock(juce::AudioSourceChannelInfo(block));
            l.insert(l.end(), block.getReadPointer(0), block.getReadPointer(0) + blockFrames);
            r.insert(r.end(), block.getReadPointer(1), block.getReadPointer(1) + blockFrames);
        }
    }

    std::size_t sessionsFrom(const juce::String& address)
    {
        struct Counter : IAirplayServerSubscriber
        {
            juce::String address;
            std::size_t count = 0;
            void onClientAdded(IAirplayClient& c) override { count += c.getRemoteAddress() == address ? 1 : 0; }
        } counter;
        counter.address = address;
        counter.subscription = server->subscribe(&counter);
        return counter.count;
    }
};

struct OneHostCase
{
    std::string name;
    int announcing;  // connections that each announce, then stay open and silent
    int dacpIds;     // announced in turn: one each, or a few shared
    int silent;      // further connections that never send anything

    friend void PrintTo(const OneHostCase& c, std::ostream* os) { *os << c.name; }
};

class OneHost : public PeerShareFixture, public testing::WithParamInterface<OneHostCase>
{
};

// One address tries to take every session or every connection: it keeps only its share,
// beyond which its own requests are refused; a sender that plays keeps playing, and a new
// sender from another address gets in and plays.
TEST_P(OneHost, KeepsOnlyItsShareWhileOthersPlay)
{
    const auto& c = GetParam();
    const AirplayServer::Settings defaults;
    const ConnectionBudget::Limits budget;
    server->prepareToPlay(512, 44'100.0);
    server->start();
    auto playing = connectSender("00000000000000E1", "Playing Sender");
    ASSERT_TRUE(plays(playing));

    std::vector<std::unique_ptr<ScriptedSender>> hostile;
    int accepted = 0;
    for (int i = 0; i < c.announcing + c.silent; ++i)
    {
        ScriptedSender::Identity identity;
        identity.dacpId = fmt::format("{:016X}", 0xBAD000 + i % c.dacpIds);
        identity.from = asio::ip::make_address("127.0.0.2");
        auto& sender = *hostile.emplace_back(
            std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"), server->getPort(), identity));
        if (i < c.announcing)
            accepted += status(sender.announce()) == 200 ? 1 : 0;
    }
    // What the host holds: its sessions, and its connections that are still answered.
    pumpFor(100ms); // the silent ones are in, or refused
    std::size_t held = 0;
    for (auto& sender : hostile)
        held += status(sender->getParameter()) == 200 ? 1 : 0;
    const auto sessions = sessionsFrom("127.0.0.2");
    std::printf("%s: %d ANNOUNCEs answered, %zu sessions and %zu connections held by one address\n",
                c.name.c_str(), accepted, sessions, held);
    EXPECT_LE(sessions, defaults.maxSessionsPerPeer);
    EXPECT_LE(held, budget.maxConnectionsPerPeer);
    EXPECT_LE(held, defaults.maxSessionsPerPeer * defaults.maxConnectionsPerSession + defaults.maxPendingConnectionsPerPeer);

    auto newcomer = connectSender("00000000000000E2", "New Sender", AlacFrameKind::encoded, makeSignal, "127.0.0.3");
    ASSERT_NE(newcomer.session, nullptr);
    EXPECT_TRUE(plays(newcomer)) << "the new sender";
    EXPECT_TRUE(plays(playing)) << "the sender that played before";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OneHost,
    testing::Values(
        // As many senders as the server takes, less one.
        OneHostCase { "sessionPerConnection", 31, 31, 0 },
        // As many connections as the budget holds, less one, all of one sender.
        OneHostCase { "oneSenderManyConnections", 63, 1, 0 },
        // Its share of senders, each with more connections than it needs, and idle ones.
        OneHostCase { "everyState", 24, 4, 12 }),
    [](const testing::TestParamInfo<OneHostCase>& info) { return info.param.name; });

/** The covers that reach a session's row: shown, or taken away. */
struct CoverCounter : IAirplayClientSubscriber
{
    void onAlbumArtReceived(IAirplayClient&, const juce::Image&) override { ++shown; }
    void onAlbumArtRemoved(IAirplayClient&) override { ++cleared; }
    int shown = 0;
    int cleared = 0;
};

/** A sender plays while another host stalls cover uploads of the largest size a body may
    have, each a connection of its own, so that they hold the whole read budget. */
class CoverUploadFixture : public PeerShareFixture
{
protected:
    void SetUp() override
    {
        auto settings = makeSettings();
        settings.connectionSettings.tcpLimits.budget = budget;
        makeServer(std::move(settings));
        server->prepareToPlay(512, 44'100.0);
        server->start();
        playing = connectSender("00000000000000E1", "Playing Sender");
        ASSERT_TRUE(plays(playing));
        row.subscription = playing.session->subscribe(&row);

        // A cover of the size real senders send; the decoder stops at the end of the image.
        cover = testJpeg(600, 600);
        ASSERT_LT(cover.size(), coverSize);
        cover.resize(coverSize, '\0');
    }

    /** A connection from the other host that sends `sent` bytes of a cover at the body
        bound and stalls; it announces first when given a DACP-ID. */
    void upload(std::size_t sent, const std::string& dacpId = {})
    {
        ScriptedSender::Identity identity;
        identity.from = asio::ip::make_address("127.0.0.2");
        if (!dacpId.empty())
            identity.dacpId = dacpId;
        auto& uploader = *senders.emplace_back(
            std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"), server->getPort(), identity));
        if (!dacpId.empty())
        {
            EXPECT_EQ(status(uploader.announce()), 200);
        }
        uploader.sendRaw(fmt::format("SET_PARAMETER * RTSP/1.0\r\nCSeq: 9\r\nContent-Type: image/jpeg\r\n"
                                     "Content-Length: {}\r\n\r\n",
                                     bodyBound)
                         + std::string(sent, '\x01'));
    }

    /** Four uploads stalled one byte short of the body bound and a fifth of 450,000 bytes
        leave too little room for the cover. */
    testing::AssertionResult budgetIsFull()
    {
        if (pumpUntil([&] { return budget->getBufferedBytes() > budget->limits.maxBufferedBytes - coverSize / 2; }, 20s))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << budget->getBufferedBytes() << " bytes buffered";
    }

    static constexpr std::size_t coverSize = 322'000;
    static constexpr std::size_t bodyBound = 16 * 1024 * 1024;
    std::shared_ptr<ConnectionBudget> budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits {});
    Sender playing;
    CoverCounter row;
    std::string cover;
};

// Uploads of connections that never announced, refilled when one goes: each of the playing
// sender's covers takes the room of one of them, is answered and shown, and it plays on.
TEST_F(CoverUploadFixture, UploadsWithoutAnnounceGiveWayToAPlayingSendersCovers)
{
    for (int i = 0; i < 4; ++i)
        upload(bodyBound - 1);
    upload(450'000);
    for (int round = 1; round <= 3; ++round)
    {
        ASSERT_TRUE(budgetIsFull()) << "round " << round;
        EXPECT_EQ(status(playing.sender->setParameter("image/jpeg", cover)), 200) << "round " << round;
        EXPECT_TRUE(pumpUntil([&] { return row.shown == round; }, 10s)) << "round " << round;
        EXPECT_TRUE(plays(playing)) << "round " << round;
        upload(bodyBound - 1); // in place of the upload that gave way
    }
    EXPECT_EQ(log.count("gives way to that of a connection that is kept"), 3u);
    EXPECT_FALSE(log.contains("dropping a body"));
    EXPECT_EQ(row.cleared, 0);
}

// Uploads of senders that announced do not give way: the playing sender's cover is
// answered and dropped (the one shown goes, as it belongs to what played before), its
// connection stays, it plays on, and its next cover shows once there is room.
TEST_F(CoverUploadFixture, UploadsOfAnnouncedSendersDropAPlayingSendersCoverButNeverItsConnection)
{
    ASSERT_EQ(status(playing.sender->setParameter("image/jpeg", cover)), 200);
    ASSERT_TRUE(pumpUntil([&] { return row.shown == 1; }, 10s));

    for (int i = 0; i < 4; ++i)
        upload(bodyBound - 1, fmt::format("{:016X}", 0xBAD0 + i));
    upload(450'000, fmt::format("{:016X}", 0xBAD0)); // a second connection of the first
    ASSERT_TRUE(budgetIsFull());
    EXPECT_EQ(status(playing.sender->setParameter("image/jpeg", cover)), 200);
    EXPECT_TRUE(pumpUntil([&] { return row.cleared == 1; }, 10s));
    EXPECT_TRUE(log.contains("dropping a body of 322000 bytes, the connection stays"));
    EXPECT_TRUE(plays(playing));

    senders.resize(1); // all but the playing sender leave, and with them what they held
    ASSERT_TRUE(pumpUntil([&] { return budget->getBufferedBytes() == 0; }, 10s));
    EXPECT_EQ(status(playing.sender->setParameter("image/jpeg", cover)), 200);
    EXPECT_TRUE(pumpUntil([&] { return row.shown == 2; }, 10s));
    EXPECT_FALSE(log.contains("gives way"));
}

/** Many addresses, each holding connections and opening a new one whenever one is
    closed, on a thread of the test's own; idle, or sending OPTIONS on each at an interval
    (so that none is ever idle long). */
class IdleConnectionFlood
{
public:
    IdleConnectionFlood(unsigned short port, int addresses, int perAddress,
                        std::chrono::milliseconds chatter = std::chrono::milliseconds(0))
        : port(port), chatter(chatter)
    {
        for (int a = 0; a < addresses; ++a)
            for (int k = 0; k < perAddress; ++k)
                slots.push_back({ asio::ip::make_address(fmt::format("127.0.1.{}", a + 1)), asio::ip::tcp::socket(context) });
        worker = std::thread([this] { run(); });
    }

    ~IdleConnectionFlood()
    {
        stopping = true;
        worker.join();
    }

    std::atomic<int> opened { 0 };

private:
    struct Slot
    {
        asio::ip::address from;
        asio::ip::tcp::socket socket;
    };

    void run()
    {
        auto nextChatter = std::chrono::steady_clock::now();
        while (!stopping)
        {
            const bool chatterNow = chatter.count() > 0 && std::chrono::steady_clock::now() >= nextChatter;
            if (chatterNow)
                nextChatter += chatter;
            for (auto& slot : slots)
            {
                if (!slot.socket.is_open() || closedByPeer(slot.socket))
                    reopen(slot);
                else if (chatterNow)
                    ::send(slot.socket.native_handle(), options.data(), options.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    /** Reads whatever the receiver answered; true when it closed the connection. */
    static bool closedByPeer(asio::ip::tcp::socket& socket)
    {
        pollfd descriptor { socket.native_handle(), POLLIN, 0 };
        if (::poll(&descriptor, 1, 0) <= 0)
            return false;
        char bytes[4096];
        for (;;)
        {
            const auto got = ::recv(socket.native_handle(), bytes, sizeof bytes, MSG_DONTWAIT);
            if (got < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK;
            if (got == 0)
                return true;
        }
    }

    void reopen(Slot& slot)
    {
        asio::error_code error;
        slot.socket.close(error);
        slot.socket.open(asio::ip::tcp::v4(), error);
        if (!error)
            slot.socket.bind({ slot.from, 0 }, error);
        if (!error)
            slot.socket.connect({ asio::ip::make_address("127.0.0.1"), port }, error);
        if (!error)
            ++opened;
        else
            slot.socket.close(error);
    }

    const unsigned short port;
    const std::chrono::milliseconds chatter;
    const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    asio::io_context context;
    std::vector<Slot> slots;
    std::atomic<bool> stopping { false };
    std::thread worker;
};

// Addresses enough to fill every place with idle connections, and to take each one back at
// once: a new sender still gets in and plays, and the sender that played before keeps its
// connection and plays on.
TEST_F(PeerShareFixture, ManyHostsHoldingIdleConnectionsKeepNoSenderOut)
{
    auto settings = makeSettings();
    auto budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 16, 64 * 1024 * 1024, 16 });
    settings.connectionSettings.tcpLimits.budget = budget;
    settings.maxPendingConnections = 16;
    settings.maxPendingConnectionsPerPeer = 2;
    makeServer(std::move(settings));
    server->prepareToPlay(512, 44'100.0);
    server->start();
    auto playing = connectSender("00000000000000E1", "Playing Sender", AlacFrameKind::encoded, makeSignal, "127.0.0.2");
    ASSERT_TRUE(plays(playing));

    IdleConnectionFlood flood(server->getPort(), 24, 2);
    ASSERT_TRUE(pumpUntil([&] { return flood.opened > 200; }, 20s));

    auto newcomer = connectSender("00000000000000E2", "New Sender");
    ASSERT_NE(newcomer.session, nullptr);
    EXPECT_TRUE(plays(newcomer)) << "the new sender";
    EXPECT_TRUE(plays(playing)) << "the sender that played before";
    std::printf("%d idle connections opened; %zu open at the end\n", flood.opened.load(), budget->getOpenConnections());
}

struct HandshakeFloodCase
{
    std::string name;
    int addresses;
    int perAddress;
    std::chrono::milliseconds chatter;

    friend void PrintTo(const HandshakeFloodCase& c, std::ostream* os) { *os << c.name; }
};

class HandshakeFlood : public PeerShareFixture, public testing::WithParamInterface<HandshakeFloodCase>
{
};

// Peers keep the connection budget full with connections that are never idle for long and
// reopen each one closed. Senders that pause between the answer to their OPTIONS and their
// ANNOUNCE, many times as long as the peers' requests are apart, each get in and play: the
// connection that gives way belongs to one of the addresses holding many, never to a
// sender holding one.
TEST_P(HandshakeFlood, SendersThatPauseInTheirHandshakeGetInAndPlay)
{
    const auto& c = GetParam();
    auto settings = makeSettings();
    auto budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits {});
    settings.connectionSettings.tcpLimits.budget = budget;
    makeServer(std::move(settings));
    server->prepareToPlay(512, 44'100.0);
    server->start();
    auto playing = connectSender("00000000000000E1", "Playing Sender", AlacFrameKind::encoded, makeSignal, "127.0.0.2");
    ASSERT_TRUE(plays(playing));

    IdleConnectionFlood flood(server->getPort(), c.addresses, c.perAddress, c.chatter);
    ASSERT_TRUE(pumpUntil([&] { return budget->getOpenConnections() == budget->limits.maxConnections; }, 20s));

    const auto pause = 6 * c.chatter;
    for (int i = 0; i < 3; ++i)
    {
        const auto address = fmt::format("127.0.0.{}", 3 + i);
        auto sender = connectSender(fmt::format("00000000000000F{}", i), "Pausing Sender", AlacFrameKind::encoded,
                                    makeSignal, address.c_str(), pause);
        ASSERT_NE(sender.session, nullptr) << "the sender from " << address;
        EXPECT_TRUE(plays(sender)) << "the sender from " << address;
    }
    EXPECT_TRUE(plays(playing)) << "the sender that played before";
    EXPECT_FALSE(log.contains("Failed to retrieve pending RTSP connection"));
    EXPECT_FALSE(log.contains("Getting response timed out"));
    std::printf("%s: %d connections opened by the flood\n", c.name.c_str(), flood.opened.load());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandshakeFlood,
    testing::Values(
        // More than the budget holds, each address at its share of connections that have not
        // announced.
        HandshakeFloodCase { "nineAddressesOfEight", 9, 8, 50ms },
        // Twice the budget, each address holding four or five of it.
        HandshakeFloodCase { "sixteenAddressesOfEight", 16, 8, 50ms }),
    [](const testing::TestParamInfo<HandshakeFloodCase>& info) { return info.param.name; });

enum class Stage
{
    announce,
    setup,
    record // and no audio
};

struct HoldCase
{
    std::string name;
    int addresses;
    int sessionsPerAddress;
    int connectionsPerSession;
    Stage stage;

    friend void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }
};

class HoldWithoutPlaying : public PeerShareFixture, public testing::WithParamInterface<HoldCase>
{
};

// Peers take every session, or every connection, by announcing senders that never stream.
// After the short while they may hold their places, a new sender gets in and plays; the
// sender that plays, the one that paused, and the one that closed its connection between
// two songs keep their places and play on.
TEST_P(HoldWithoutPlaying, GivesWayToANewSenderAfterAShortWhile)
{
    const auto& c = GetParam();
    constexpr auto hold = 1s;
    auto settings = makeSettings();
    auto budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits {});
    settings.connectionSettings.tcpLimits.budget = budget;
    settings.unstreamedSessionHold = hold;
    const auto maxSessions = settings.maxSessions;
    makeServer(std::move(settings));
    server->prepareToPlay(512, 44'100.0);
    server->start();

    auto playing = connectSender("00000000000000E1", "Playing Sender");
    ASSERT_TRUE(plays(playing));
    auto paused = connectSender("00000000000000E2", "Paused Sender");
    ASSERT_TRUE(plays(paused));
    ASSERT_EQ(status(paused.sender->flush()), 200);
    auto betweenSongs = connectSender("00000000000000E3", "Sender Between Songs");
    ASSERT_TRUE(plays(betweenSongs));
    std::erase_if(senders, [&](const auto& s) { return s.get() == betweenSongs.sender; });
    ASSERT_TRUE(pumpUntil([&] { return betweenSongs.session->getNumRtspConnections() == 0; }, 5s));

    const auto fillStarted = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ScriptedSender>> hostile;
    for (int a = 0; a < c.addresses; ++a)
        for (int s = 0; s < c.sessionsPerAddress; ++s)
            for (int k = 0; k < c.connectionsPerSession; ++k)
            {
                ScriptedSender::Identity identity;
                identity.dacpId = fmt::format("{:016X}", 0xBAD000 + a * 16 + s);
                identity.from = asio::ip::make_address(fmt::format("127.0.1.{}", a + 1));
                auto& sender = *hostile.emplace_back(
                    std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"), server->getPort(), identity));
                if (status(sender.announce()) != 200)
                    continue;
                if (c.stage != Stage::announce)
                    sender.setup();
                if (c.stage == Stage::record)
                    sender.record();
            }
    const auto filled = std::chrono::steady_clock::now();
    const auto sessionsHeld = server->getNumSessions();
    const auto connectionsHeld = budget->getOpenConnections();
    ASSERT_NE(findSession("00000000000000E3"), nullptr) << "the sender between songs lost its session";

    // A new sender tries again until it is let in, as a user would.
    std::unique_ptr<ScriptedSender> attempt;
    const auto letIn = pumpUntil(
        [&] {
            ScriptedSender::Identity identity;
            identity.dacpId = "00000000000000E4";
            identity.from = asio::ip::make_address("127.0.0.3");
            attempt = std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"), server->getPort(), identity);
            const auto in = status(attempt->options()) == 200 && status(attempt->announce()) == 200;
            if (!in)
                pumpFor(100ms);
            return in;
        },
        hold + 10s);
    const auto waited = std::chrono::steady_clock::now() - filled;
    ASSERT_TRUE(letIn) << "a new sender was kept out";
    std::printf("%s: %zu of %zu sessions and %zu of %zu connections taken in %lld ms; a new sender let in %lld ms "
                "later\n",
                c.name.c_str(), sessionsHeld, maxSessions, connectionsHeld, budget->limits.maxConnections,
                (long long) std::chrono::duration_cast<std::chrono::milliseconds>(filled - fillStarted).count(),
                (long long) std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());

    auto newcomer = connectSender("00000000000000E4", "New Sender", AlacFrameKind::encoded, makeSignal, "127.0.0.3");
    ASSERT_NE(newcomer.session, nullptr);
    EXPECT_TRUE(plays(newcomer)) << "the new sender";
    EXPECT_TRUE(plays(playing)) << "the sender that played";
    EXPECT_TRUE(plays(paused)) << "the sender that paused";
    auto back = connectSender("00000000000000E3", "Sender Between Songs");
    EXPECT_EQ(back.session, betweenSongs.session) << "the sender between songs came back to another session";
    ASSERT_NE(back.session, nullptr);
    runPostedMessages(); // its new stream's key reaches the session before the stream begins
    EXPECT_TRUE(plays(back)) << "the sender back for its next song";
}

INSTANTIATE_TEST_SUITE_P(
    Table, HoldWithoutPlaying,
    testing::Values(HoldCase { "sessionsAnnounced", 8, 4, 1, Stage::announce },
                    HoldCase { "sessionsSetUp", 8, 4, 1, Stage::setup },
                    HoldCase { "sessionsRecordingWithoutAudio", 8, 4, 1, Stage::record },
                    // Four senders of three connections each from six addresses: every
                    // connection of the budget.
                    HoldCase { "connectionBudget", 6, 4, 3, Stage::announce }),
    [](const testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

// Receivers in one process share one connection budget: idle connections to one of them
// do not keep a sender out of the other.
TEST_F(PeerShareFixture, ReceiversSharingABudgetMakeRoomInEachOthersConnections)
{
    auto budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 8, 64 * 1024 * 1024, 8 });
    auto settings = makeSettings();
    settings.connectionSettings.tcpLimits.budget = budget;
    makeServer(std::move(settings));
    auto otherSettings = makeSettings();
    otherSettings.connectionSettings.tcpLimits.budget = budget;
    AirplayServer other(std::move(otherSettings));
    other.start();
    server->prepareToPlay(512, 44'100.0);
    server->start();

    asio::io_context context;
    std::vector<asio::ip::tcp::socket> idle;
    for (int i = 0; i < 8; ++i)
    {
        idle.emplace_back(context, asio::ip::tcp::v4());
        idle.back().bind({ asio::ip::make_address(fmt::format("127.0.0.{}", 3 + i % 2)), 0 });
        idle.back().connect({ asio::ip::make_address("127.0.0.1"), other.getPort() });
    }
    ASSERT_TRUE(pumpUntil([&] { return other.getNumPendingConnections() == 8; }, 5s));

    auto sender = connectSender("00000000000000E1", "Sender", AlacFrameKind::encoded, makeSignal, "127.0.0.2");
    ASSERT_NE(sender.session, nullptr);
    EXPECT_TRUE(plays(sender));
    EXPECT_EQ(other.getNumPendingConnections(), 7u);
}
} // namespace

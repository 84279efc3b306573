// test-labels: unit asan tsan

#include "airplay/RtspConnection.h"
#include "network/ConnectionBudget.h"
#include "network/PeerLogSummary.h"
#include "network/SharedIoContext.h"
#include "network/TcpListener.h"

#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"
#include "support/ScriptedSender.h"
#include "support/TestRsaKey.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using tandrel::test::NetworkLog;
using tandrel::test::ScriptedSender;

namespace
{
constexpr std::size_t mebibyte = 1024 * 1024;

/** Hostile or slow peers on some connections, and a well-behaved sender that must still
    be served: a listener whose accepted sockets become RTSP connections, as the server
    makes them, with owners that accept every sender and drop closed connections. */
class RtspConnectionBoundsTest : public testing::Test
{
protected:
    RtspConnectionBoundsTest() { settings.rsaKeyPem = tandrel::test::TestRsaKey::get().privatePem(); }

    /** The connections; held by the calls posted to drop them, which may outlive the test. */
    struct Connections
    {
        std::mutex mutex;
        std::vector<std::unique_ptr<RtspConnection>> list;
    };

    void startListening()
    {
        settings.tcpLimits.budget = budget;
        listener = std::make_unique<TcpListener>(getSharedIoContext().ioContext, 20ms, budget);
        listener->onAccept = [this, weak = std::weak_ptr<Connections>(connections)](asio::ip::tcp::socket socket) {
            auto connection = std::make_unique<RtspConnection>(std::move(socket), juce::MACAddress(mac), settings);
            connection->onDacpIdReceived = [](RtspConnection*, DacpId, auto& answer) { answer.enqueue(true); };
            connection->onClosed = [weak](RtspConnection* closed) {
                // Not inside the connection's own call: destroyed once that has returned.
                juce::MessageManager::callAsync([weak, closed] {
                    if (const auto all = weak.lock())
                    {
                        std::unique_ptr<RtspConnection> dropped;
                        std::lock_guard lock(all->mutex);
                        const auto found = std::find_if(all->list.begin(), all->list.end(),
                                                        [closed](const auto& c) { return c.get() == closed; });
                        if (found != all->list.end())
                        {
                            dropped = std::move(*found);
                            all->list.erase(found);
                        }
                    }
                });
            };
            auto* started = connection.get();
            {
                std::lock_guard lock(connections->mutex);
                connections->list.push_back(std::move(connection));
            }
            started->start();
        };
        ASSERT_TRUE(listener->startAcceptingAsync(0));
    }

    void TearDown() override
    {
        if (listener != nullptr)
            listener->stop();
        std::lock_guard lock(connections->mutex);
        connections->list.clear();
    }

    std::unique_ptr<ScriptedSender> connectSender()
    {
        return std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"), listener->getPort());
    }

    /** Opens connections that each send `request`, then nothing more. */
    std::vector<std::unique_ptr<ScriptedSender>> hostilePeers(std::size_t count, const std::string& request = {})
    {
        std::vector<std::unique_ptr<ScriptedSender>> peers;
        for (std::size_t i = 0; i < count; ++i)
        {
            peers.push_back(connectSender());
            peers.back()->sendRaw(request);
        }
        return peers;
    }

    /** The well-behaved sender: its OPTIONS is answered within a bound that is generous
        on a loaded machine. */
    void expectAnotherSenderIsServed()
    {
        auto sender = connectSender();
        const auto response = sender->options();
        ASSERT_TRUE(response) << "OPTIONS of a well-behaved sender not answered in time";
        EXPECT_EQ(response->status, 200);
        EXPECT_TRUE(sender->challengeVerified);
    }

    /** One more peer than there are network workers, so that a peer holding a worker
        would leave none. */
    static std::size_t moreThanTheWorkers() { return SharedIoContext::workerCount() + 1; }

    static constexpr std::uint8_t mac[6] { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };

    NetworkLog log; // before the network context
    std::shared_ptr<ConnectionBudget> budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits {});
    RtspConnection::Settings settings;
    std::shared_ptr<Connections> connections = std::make_shared<Connections>();
    std::unique_ptr<TcpListener> listener;
};

TEST_F(RtspConnectionBoundsTest, LargeTextBodiesOnEveryWorkerDoNotHoldUpAnotherSender)
{
    // Above the bound real senders need, so that the text conversion itself is what is
    // measured: one byte at a time it took minutes for a mebibyte of accented letters.
    settings.maxTextBodySize = mebibyte;
    startListening();
    const auto body = "volume: -7 " + std::string(mebibyte - 11, '\xE9');
    auto peers = hostilePeers(moreThanTheWorkers(),
                              fmt::format("SET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Type: text/parameters\r\n"
                                          "Content-Length: {}\r\n\r\n{}",
                                          body.size(), body));

    ASSERT_NO_FATAL_FAILURE(expectAnotherSenderIsServed());
    for (auto& peer : peers)
    {
        const auto response = peer->readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }
}

TEST_F(RtspConnectionBoundsTest, LargeAnnounceBodiesAreRefusedUnreadWhileAnotherSenderIsServed)
{
    startListening();
    std::string body;
    while (body.size() < 16 * mebibyte - 64)
        body += "a=fmtp:96 352 0 16 40 10 14 2 255 0 0 44100\r\n";
    const auto announce = fmt::format("ANNOUNCE * RTSP/1.0\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n"
                                      "DACP-ID: 1F\r\nContent-Length: {}\r\n\r\n",
                                      body.size());

    auto peers = hostilePeers(moreThanTheWorkers());
    // Past the first lines of an address in an interval, lines about its connections are
    // only counted: one line per opened connection must not leave the refusals this test
    // reads to the summary, however many workers the machine has.
    ASSERT_TRUE(tandrel::test::pumpUntil(
        [&] {
            std::lock_guard lock(connections->mutex);
            return connections->list.size() == peers.size(); // each said so as it was made
        },
        10s));
    PeerLogSummary::process().startAfresh();
    for (auto& peer : peers)
        peer->sendRaw(announce + body); // ends when the receiver closes the connection

    ASSERT_NO_FATAL_FAILURE(expectAnotherSenderIsServed());
    for (auto& peer : peers)
        EXPECT_TRUE(peer->closedWithoutAnswer());
    EXPECT_TRUE(log.waitFor(fmt::format("Refusing ANNOUNCE with a body of {} bytes", body.size())));
    EXPECT_FALSE(log.contains("Failed to parse session profile"));
}

TEST_F(RtspConnectionBoundsTest, ConnectionsBeyondTheCapAreRefusedUntilOthersLeave)
{
    budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 4, 64 * mebibyte });
    startListening();
    auto peers = hostilePeers(4);
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return budget->getOpenConnections() == 4; }, 10s));

    auto refused = hostilePeers(2);
    for (auto& peer : refused)
        EXPECT_TRUE(peer->closedWithoutAnswer());
    EXPECT_EQ(log.count("Refusing connections: 4 are open, the most allowed"), 1u);

    peers.clear();
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return budget->getOpenConnections() == 0; }, 10s));
    ASSERT_NO_FATAL_FAILURE(expectAnotherSenderIsServed());
}

TEST_F(RtspConnectionBoundsTest, AConnectionThatDoesNotAnnounceInTimeIsClosed)
{
    settings.announceTimeout = 300ms;
    startListening();
    auto idle = hostilePeers(1);
    auto announced = connectSender();
    ASSERT_EQ(announced->announce().value_or(ScriptedSender::Response {}).status, 200);

    EXPECT_TRUE(idle.front()->closedWithoutAnswer());
    EXPECT_EQ(log.count("Closing the connection: no ANNOUNCE within 300 ms"), 1u);
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return budget->getOpenConnections() == 1; }, 10s));

    // Well past the deadline, the sender that announced is still served.
    tandrel::test::pumpFor(400ms);
    EXPECT_EQ(announced->options().value_or(ScriptedSender::Response {}).status, 200);
    EXPECT_EQ(log.count("Closing the connection"), 1u);
}

TEST_F(RtspConnectionBoundsTest, BodiesThatWouldOverrunTheBufferBudgetEndTheirConnections)
{
    constexpr auto maxBuffered = 2 * mebibyte;
    budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 64, maxBuffered });
    startListening();
    // Album art may be large, so only the budget stops these: each sends part of its body
    // and stalls.
    const auto head = fmt::format("SET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Type: image/jpeg\r\n"
                                  "Content-Length: {}\r\n\r\n",
                                  8 * mebibyte);
    auto peers = hostilePeers(3, head + std::string(3 * mebibyte / 2, '\x01'));

    EXPECT_TRUE(log.waitFor(fmt::format("Read buffers of all connections would hold more than {} bytes", maxBuffered)));
    ASSERT_NO_FATAL_FAILURE(expectAnotherSenderIsServed());
    EXPECT_LE(budget->getPeakBufferedBytes(), maxBuffered);
}

struct StalledUploadsCase
{
    const char* name;
    bool uploadersAnnounced;

    friend void PrintTo(const StalledUploadsCase& c, std::ostream* os) { *os << c.name; }
};

class StalledUploads : public RtspConnectionBoundsTest, public testing::WithParamInterface<StalledUploadsCase>
{
};

// Stalled cover uploads fill the read budget; a sender that has announced then sends a
// cover of the size real senders send. Its connection stays and its cover is answered:
// uploads of connections that never announced give way to it; those of announced senders
// do not, and then its cover is dropped instead.
TEST_P(StalledUploads, NeverCutOffAnAnnouncedSender)
{
    const auto& c = GetParam();
    constexpr auto maxBuffered = 4 * mebibyte;
    constexpr std::size_t coverSize = 322'000;
    budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 64, maxBuffered });
    startListening();
    auto sender = connectSender();
    ASSERT_EQ(tandrel::test::status(sender->announce()), 200);

    const auto head = fmt::format("SET_PARAMETER * RTSP/1.0\r\nCSeq: 9\r\nContent-Type: image/jpeg\r\n"
                                  "Content-Length: {}\r\n\r\n",
                                  16 * mebibyte);
    std::vector<std::unique_ptr<ScriptedSender>> uploaders;
    for (std::size_t i = 0; i < 5; ++i)
    {
        auto& uploader = uploaders.emplace_back(std::make_unique<ScriptedSender>(
            asio::ip::make_address("127.0.0.1"), listener->getPort(),
            ScriptedSender::Identity { .dacpId = fmt::format("{:016X}", 0xBAD0 + i),
                                       .from = asio::ip::make_address("127.0.0.2") }));
        if (c.uploadersAnnounced)
        {
            ASSERT_EQ(tandrel::test::status(uploader->announce()), 200);
        }
        uploader->sendRaw(head + std::string(i < 4 ? mebibyte : 200'000, '\x01'));
    }
    // All five stall with their bodies held, and too little is left for the cover.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return budget->getBufferedBytes() > maxBuffered - coverSize / 2; }, 10s))
        << budget->getBufferedBytes() << " bytes buffered";
    ASSERT_EQ(budget->getOpenConnections(), 6u);

    const auto answer = sender->setParameter("image/jpeg", std::string(coverSize, '\x02'));
    ASSERT_TRUE(answer) << "the announced sender's cover was not answered";
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(tandrel::test::status(sender->options()), 200) << "the announced sender's connection did not stay";

    if (c.uploadersAnnounced)
    {
        EXPECT_TRUE(log.contains("dropping a body of 322000 bytes"));
        EXPECT_EQ(budget->getOpenConnections(), 6u);
    }
    else
    {
        EXPECT_FALSE(log.contains("dropping a body"));
        EXPECT_TRUE(log.contains("gives way"));
        EXPECT_LT(budget->getOpenConnections(), 6u);
    }
    EXPECT_LE(budget->getPeakBufferedBytes(), maxBuffered);
}

INSTANTIATE_TEST_SUITE_P(Table, StalledUploads,
                         testing::Values(StalledUploadsCase { "OfConnectionsThatNeverAnnounced", false },
                                         StalledUploadsCase { "OfAnnouncedSenders", true }),
                         [](const auto& info) { return std::string(info.param.name); });

struct IgnoredBodyCase
{
    const char* name;
    const char* method;
    const char* contentTypeHeader;

    friend void PrintTo(const IgnoredBodyCase& c, std::ostream* os) { *os << c.name; }
};

class IgnoredBodies : public RtspConnectionBoundsTest, public testing::WithParamInterface<IgnoredBodyCase>
{
};

TEST_P(IgnoredBodies, AreAnsweredAsBeforeButNeverHeld)
{
    startListening();
    const auto& c = GetParam();
    const std::string body(8 * mebibyte, '\x01');
    auto peer = connectSender();
    // The next request follows in the same stream: the body must be taken exactly.
    peer->sendRaw(fmt::format("{} * RTSP/1.0\r\nCSeq: 1\r\n{}Content-Length: {}\r\n\r\n{}"
                              "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n",
                              c.method, c.contentTypeHeader, body.size(), body));

    for (const auto* cseq : { "1", "2" })
    {
        const auto response = peer->readResponse();
        ASSERT_TRUE(response) << "request " << cseq;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->header("CSeq"), cseq);
    }
    // Nothing beyond the allowance for a request head was ever buffered.
    EXPECT_EQ(budget->getPeakBufferedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IgnoredBodies,
    testing::Values(IgnoredBodyCase { "SetParameterOfAnUnusedType", "SET_PARAMETER",
                                      "Content-Type: application/octet-stream\r\n" },
                    IgnoredBodyCase { "SetParameterWithoutAType", "SET_PARAMETER", "" },
                    IgnoredBodyCase { "GetParameter", "GET_PARAMETER", "Content-Type: text/parameters\r\n" },
                    IgnoredBodyCase { "Options", "OPTIONS", "" }),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace

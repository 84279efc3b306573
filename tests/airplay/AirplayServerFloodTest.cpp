// test-labels: integration

#include "airplay/AirplayServer.h"
#include "network/PeerLogSummary.h"
#include "network/SharedIoContext.h"

#include "support/DaapItem.h"
#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"
#include "support/ScriptedDnsSdBackend.h"
#include "support/ScriptedSender.h"
#include "support/SilentAdvertiser.h"
#include "support/TestImages.h"
#include "support/TestRsaKey.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tandrel::test::ScriptedSender;
using tandrel::test::SilentAdvertiser;
using tandrel::test::status;

namespace
{
constexpr std::size_t mebibyte = 1024 * 1024;

/** The process's resident memory, from the kernel's count of its pages. */
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t totalPages = 0, residentPages = 0;
    statm >> totalPages >> residentPages;
    return residentPages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

/** What a session tells its row: the covers and the metadata, as they arrive. */
class RowStandIn : public IAirplayClientSubscriber
{
public:
    void onAlbumArtReceived(IAirplayClient&, const juce::Image& image) override { covers.push_back(image); }
    void onDaapChanged(IAirplayClient&, const DaapResponse& daap) override
    {
        if (daap.itemName.isNotEmpty()) // the replay on subscribing reports the empty record
            titles.push_back(daap.itemName);
    }

    std::vector<juce::Image> covers;
    std::vector<juce::String> titles;
};

/** Hosts 127.0.0.2, 127.0.0.3, ... that each keep opening connections to the receiver and
    closing them at once, from a thread of their own, until they go. */
class ReconnectingHosts
{
public:
    ReconnectingHosts(int hosts, int connectionsPerHost, unsigned short port) : port(port)
    {
        slots.resize(static_cast<std::size_t>(hosts * connectionsPerHost));
        for (std::size_t i = 0; i < slots.size(); ++i)
        {
            slots[i].from = asio::ip::make_address_v4("127.0.0." + std::to_string(2 + i % static_cast<std::size_t>(hosts)));
            open(slots[i]);
        }
        thread = std::thread([this] { context.run(); });
    }

    ~ReconnectingHosts()
    {
        context.stop();
        thread.join();
    }

    int opened() const { return openedCount.load(); }

private:
    struct Slot
    {
        asio::ip::address_v4 from;
        std::unique_ptr<asio::ip::tcp::socket> socket;
    };

    void open(Slot& slot)
    {
        slot.socket = std::make_unique<asio::ip::tcp::socket>(context);
        asio::error_code ignored;
        slot.socket->open(asio::ip::tcp::v4(), ignored);
        slot.socket->bind({ slot.from, 0 }, ignored);
        slot.socket->async_connect({ asio::ip::address_v4::loopback(), port }, [this, &slot](const asio::error_code& error) {
            if (!error)
                ++openedCount;
            slot.socket->close();
            open(slot);
        });
    }

    const unsigned short port;
    asio::io_context context;
    std::vector<Slot> slots;
    std::atomic<int> openedCount { 0 };
    std::thread thread;
};

/** One peer sends what a hostile or careless sender may; others must go on being served
    by the real server on loopback, with the product's hand-shake bounds: an ANNOUNCE whose
    DACP-ID decision waits more than 5 s for the message thread is dropped. */
class AirplayServerFloodTest : public testing::Test
{
protected:
    AirplayServerFloodTest()
    {
        AirplayServer::Settings settings;
        settings.advertiser = std::make_unique<SilentAdvertiser>();
        settings.dacpBrowserController = controller;
        settings.connectionSettings.rsaKeyPem = tandrel::test::TestRsaKey::get().privatePem();
        server = std::make_unique<AirplayServer>(std::move(settings));
        server->start();
    }

    ~AirplayServerFloodTest() override
    {
        server.reset();
        tandrel::test::pumpFor(20ms);
    }

    ScriptedSender& connect(const std::string& dacpId)
    {
        return *senders.emplace_back(std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"),
                                                                      server->getPort(), ScriptedSender::Identity { .dacpId = dacpId }));
    }

    /** Connects and announces, and puts a stand-in row on the sender's session. */
    ScriptedSender& announcedSender(const std::string& dacpId, RowStandIn& row)
    {
        auto& sender = connect(dacpId);
        EXPECT_EQ(status(sender.announce()), 200);
        IAirplayClient* client = nullptr;
        EXPECT_TRUE(tandrel::test::pumpUntil([&] { return (client = findClient(dacpId)) != nullptr; }, 5s));
        if (client != nullptr)
            row.subscription = client->subscribe(&row);
        return sender;
    }

    /** The session of a sender, reached as the views reach it: through the server's replay. */
    IAirplayClient* findClient(const std::string& dacpId)
    {
        struct Finder : IAirplayServerSubscriber
        {
            DacpId id;
            IAirplayClient* found = nullptr;
            void onClientAdded(IAirplayClient& c) override
            {
                if (c.getDacpId() == id)
                    found = &c;
            }
        } finder;
        finder.id = DacpId::fromHex(dacpId);
        finder.subscription = server->subscribe(&finder);
        return finder.found;
    }

    /** A sender that was not there when the flood began: answered within the hand-shake
        bounds, on a loaded machine too. */
    void expectANewSenderIsServed(const std::string& dacpId)
    {
        auto& sender = connect(dacpId);
        EXPECT_EQ(status(sender.options()), 200);
        EXPECT_EQ(status(sender.announce()), 200) << "a new sender's ANNOUNCE was dropped during the flood";
    }

    tandrel::test::NetworkLog log; // before the network context
    tandrel::test::ScriptedDnsSdBackend backend;
    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::create(backend);
    // Senders outlive the server: a sender that leaves first makes its connection post
    // while the test tears the message loop down.
    std::vector<std::unique_ptr<ScriptedSender>> senders;
    std::unique_ptr<AirplayServer> server;
};

// Eight hosts reconnecting in a loop wrote two or three lines per connection, megabytes a
// minute, until the rotated files held only the flood. Each host now gets its first lines
// of an interval and then a count, and a host that comes during the flood still shows.
TEST_F(AirplayServerFloodTest, AFloodOfReconnectionsWritesABoundedLogAndANewcomerStillShows)
{
    constexpr int hosts = 8;
    constexpr int connections = 300;
    const auto began = std::chrono::steady_clock::now();
    const tandrel::test::NetworkLog duringFlood;
    {
        ReconnectingHosts flood(hosts, 8, server->getPort());
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return flood.opened() >= connections; }, 60s))
            << flood.opened() << " connections opened";

        asio::io_context context;
        auto newcomer = asio::ip::tcp::socket(context);
        newcomer.open(asio::ip::tcp::v4());
        newcomer.bind({ asio::ip::make_address_v4("127.0.0.20"), 0 });
        newcomer.connect({ asio::ip::address_v4::loopback(), server->getPort() });
        EXPECT_TRUE(duringFlood.waitFor("New connection from: 127.0.0.20:"));
    }
    tandrel::test::pumpFor(100ms); // the last connections' ends are logged

    // Every interval the flood spanned gives each host (and the newcomer) its first lines
    // and one count.
    const auto intervals = static_cast<std::size_t>((std::chrono::steady_clock::now() - began) / PeerLogSummary::interval) + 1;
    const auto bound = intervals * (hosts + 1) * (PeerLogSummary::verbatimLines + 1);
    const auto written = duringFlood.lines().size();
    EXPECT_LE(written, bound) << "lines for " << connections << " connections";
}
TEST_F(AirplayServerFloodTest, CoversSentInAFloodHoldUpNoOtherSenderAndTheNewestArrivesScaledDown)
{
    RowStandIn row;
    auto& flooder = announcedSender("00000000000000A1", row);

    // Forty large progressive covers in one go, each answered at once: decoded on the
    // message thread, they held it for seconds each and every other ANNOUNCE timed out.
    const auto cover = tandrel::test::progressiveJpeg(4096, 4096, 40);
    std::string flood;
    constexpr int covers = 40;
    for (int i = 0; i < covers; ++i)
        flood += fmt::format("SET_PARAMETER * RTSP/1.0\r\nCSeq: {}\r\nContent-Type: image/jpeg\r\n"
                             "Content-Length: {}\r\n\r\n",
                             100 + i, cover.size())
                 + cover;
    // Sent and answered from a thread of the test's own, while the message thread does
    // nothing else, so that whatever the covers left for the message thread waits there.
    std::vector<int> answers;
    std::thread([&] {
        flooder.sendRaw(flood);
        for (int i = 0; i < covers; ++i)
            answers.push_back(status(flooder.readResponse()));
    }).join();
    EXPECT_EQ(answers, std::vector<int>(covers, 200));

    expectANewSenderIsServed("00000000000000B2");

    // The newest cover reaches the session, kept at the size a row shows.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return !row.covers.empty(); }, 60s));
    EXPECT_EQ(row.covers.back().getWidth(), 512);
    EXPECT_EQ(row.covers.back().getHeight(), 512);
    EXPECT_LE(row.covers.size(), static_cast<std::size_t>(covers));
}

TEST_F(AirplayServerFloodTest, CoversAtTheBodyBoundGiveTheirMemoryBackOnceDecoded)
{
    RowStandIn row;
    auto& sender = announcedSender("00000000000000A1", row);
    // A cover padded to the body bound: the decoder stops at the end of the image.
    auto cover = tandrel::test::testJpeg(4096, 4096);
    cover.resize(16 * mebibyte, '\0');
    const auto request = fmt::format("SET_PARAMETER * RTSP/1.0\r\nCSeq: 7\r\nContent-Type: image/jpeg\r\n"
                                     "Content-Length: {}\r\n\r\n",
                                     cover.size())
                         + cover;
    const auto sendAndWaitForTheCover = [&] {
        sender.sendRaw(request);
        ASSERT_EQ(status(sender.readResponse()), 200);
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return !row.covers.empty(); }, 30s));
        EXPECT_EQ(row.covers.back().getWidth(), 512);
        row.covers.clear();
    };
    ASSERT_NO_FATAL_FAILURE(sendAndWaitForTheCover()); // what the first decode sets up stays
    const auto before = residentBytes();

    constexpr int covers = 12;
    for (int i = 0; i < covers; ++i)
        ASSERT_NO_FATAL_FAILURE(sendAndWaitForTheCover());

    // Each body goes back to the system once its cover is decoded. Kept on a heap, freed
    // bodies this large stayed resident: about 8 MiB more for every cover.
    std::size_t after = 0;
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return (after = residentBytes()) < before + 32 * mebibyte; }, 10s))
        << "resident memory grew by " << (after - before) / mebibyte << " MiB over " << covers << " covers";
}

TEST_F(AirplayServerFloodTest, LargeMetadataIsRefusedUnreadAndLongTitlesAreCutWhileOthersAreServed)
{
    RowStandIn flooderRow, row;
    auto& flooder = announcedSender("00000000000000A1", flooderRow);
    const auto title = std::string(8 << 20, 'T');
    flooder.sendRaw(fmt::format("SET_PARAMETER * RTSP/1.0\r\nCSeq: 9\r\nContent-Type: application/x-dmap-tagged\r\n"
                                "Content-Length: {}\r\n\r\n",
                                title.size() + 8)
                    + tandrel::test::daapItem("minm", title));

    expectANewSenderIsServed("00000000000000B2");
    EXPECT_TRUE(flooder.closedWithoutAnswer());
    EXPECT_TRUE(log.waitFor(fmt::format("Refusing SET_PARAMETER with a body of {} bytes", title.size() + 8)));

    // Within the body bound, a title longer than a row can show is kept cut.
    auto& sender = announcedSender("00000000000000C3", row);
    const std::string longTitle(60 * 1024, 'L');
    EXPECT_EQ(status(sender.setParameter("application/x-dmap-tagged", tandrel::test::daapItem("minm", longTitle))), 200);
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return !row.titles.empty(); }, 10s));
    EXPECT_EQ(row.titles.back(), juce::String(std::string(DaapResponse::maxTextBytes, 'L')));
    EXPECT_TRUE(flooderRow.titles.empty());
}
} // namespace

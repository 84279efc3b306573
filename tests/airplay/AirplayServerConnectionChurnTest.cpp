// test-labels: integration

#include "airplay/AirplayServer.h"
#include "network/PeerLogSummary.h"

#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"
#include "support/ScriptedDnsSdBackend.h"
#include "support/SilentAdvertiser.h"
#include "support/TestRsaKey.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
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

class AirplayServerConnectionChurnTest : public testing::Test
{
protected:
    AirplayServerConnectionChurnTest()
    {
        AirplayServer::Settings settings;
        settings.advertiser = std::make_unique<tandrel::test::SilentAdvertiser>();
        settings.dacpBrowserController = controller;
        settings.connectionSettings.rsaKeyPem = tandrel::test::TestRsaKey::get().privatePem();
        server = std::make_unique<AirplayServer>(std::move(settings));
        server->start();
    }

    ~AirplayServerConnectionChurnTest() override
    {
        server.reset();
        tandrel::test::pumpFor(20ms);
    }

    tandrel::test::NetworkLog log; // before the network context
    tandrel::test::ScriptedDnsSdBackend backend;
    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::create(backend);
    std::unique_ptr<AirplayServer> server;
};

// Eight hosts reconnecting in a loop wrote two or three lines per connection, megabytes a
// minute, until the rotated files held only the flood. Each host now gets its first lines
// of an interval and then a count, and a host that comes during the flood still shows.
TEST_F(AirplayServerConnectionChurnTest, AFloodOfReconnectionsWritesABoundedLogAndANewcomerStillShows)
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
} // namespace

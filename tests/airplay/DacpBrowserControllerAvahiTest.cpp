// test-labels: integration avahi
// Runs inside tests/support/avahi-sandbox: a private network namespace with only lo up, a
// D-Bus bus and an avahi-daemon of its own.
#include "airplay/DacpBrowserController.h"
#include "discovery/BonjourAdvertiser.h"

#include "support/AvahiSandbox.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"

#include <gtest/gtest.h>


using namespace std::chrono_literals;

namespace
{
// Exercises the DACP browser controller against a real avahi-daemon; the fixture skips each test
// when the sandbox reports why it cannot run. One test checks that getSharedInstance hands out one
// controller while anyone holds it and a new one after all holders let go. The other advertises a
// _dacp._tcp service on a loopback HTTP server's port and waits until the client for that DACP-ID
// knows 127.0.0.1. It then sends play and checks the path and Active-Remote header, and finally
// withdraws the advert and waits for the removal notice. eventTimeout bounds each wait on an avahi
// event.
constexpr auto eventTimeout = 15s;

class DacpBrowserControllerAvahi : public testing::Test
{
protected:
    void SetUp() override
    {
        // A non-empty reason means the sandbox cannot be used; GTEST_SKIP in SetUp stops the test
        // body from running.
        if (const auto reason = tandrel::test::avahiSandboxUnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }

    // Collects the lines logged during a test so they can be checked afterwards.
    tandrel::test::NetworkLog log;
};

class RecordingSubscriber : public DacpBrowserController::Subscriber
{
public:
    void onDacpClientRemoved(DacpId dacpId) override { removed.push_back(dacpId); }
    std::vector<DacpId> removed;
};

TEST_F(DacpBrowserControllerAvahi, TheSharedControllerLivesWhileHeldAndIsMadeAnewAfterwards)
{
    auto first = DacpBrowserController::getSharedInstance();
    auto second = DacpBrowserController::getSharedInstance();
    EXPECT_EQ(first, second);

    // A weak_ptr owns nothing, so its expiry after both resets shows that nothing else keeps the
    // shared controller alive.
    const std::weak_ptr<DacpBrowserController> gone = first;
    first.reset();
    second.reset();
    EXPECT_TRUE(gone.expired());

    // Once the old one has expired, a new controller must be built rather than null returned.
    const auto fresh = DacpBrowserController::getSharedInstance();
    EXPECT_NE(fresh, nullptr);
}

TEST_F(DacpBrowserControllerAvahi, AnAdvertisedSenderIsFoundCommandedAndRemovedWhenWithdrawn)
{
    const DacpId sender(0xab);
    tandrel::test::LoopbackHttpServer remote;
    RecordingSubscriber subscriber;

    const auto controller = DacpBrowserController::getSharedInstance();
    const auto subscription = controller->subscribe(&subscriber);
    // Set before the advert, so the client made on resolve already carries this Active-Remote and
    // peer address.
    controller->setActiveRemote(sender, "1986535575", "127.0.0.1");

    dnssd::BonjourAdvertiser advertiser(dnssd::Backend::getDefault(), 10s);
    // The name ends in the hex digits AB, which the controller reads as DACP-ID 0xab; the port is
    // the loopback server's, so commands land there.
    ASSERT_FALSE(advertiser.advertise("_dacp._tcp", "iTunes_Ctrl_00000000000000AB", nullptr, remote.port(), {})
                     .hasError());

    const auto hasLoopbackAddress = [&] {
        bool found = false;
        controller->withClient(sender, [&](DacpClient& client) {
            for (const auto& [index, addresses] : client.getServiceDescription().addresses)
                found = found || addresses.count("127.0.0.1") > 0;
        });
        return found;
    };
    ASSERT_TRUE(tandrel::test::pumpUntil(hasLoopbackAddress, eventTimeout));
    EXPECT_TRUE(log.contains("Added DacpClient for DACP-ID ab"));

    // withClient is true only when a client for the id exists and the action ran.
    ASSERT_TRUE(controller->withClient(sender, [](DacpClient& client) { client.setPlaying(true); }));
    ASSERT_TRUE(remote.waitForRequests(1));
    EXPECT_EQ(remote.requests()[0].target, "/ctrl-int/1/play");
    EXPECT_EQ(remote.requests()[0].header("Active-Remote"), "1986535575");

    advertiser.stop();

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return !subscriber.removed.empty(); }, eventTimeout));
    EXPECT_EQ(subscriber.removed, std::vector<DacpId> { sender });
    // False: the withdrawal dropped the client as well as sending the notice.
    EXPECT_FALSE(controller->withClient(sender, [](DacpClient&) {}));
}
} // namespace

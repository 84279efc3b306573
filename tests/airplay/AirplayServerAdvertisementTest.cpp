// test-labels: unit asan tsan
// The server's advertisement on a scripted DNS-SD service: the message thread never waits
// for the service, and what the user chose last is what ends up advertised.
#include "airplay/AirplayServer.h"
#include "discovery/BackgroundAdvertiser.h"

#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"
#include "support/ScriptedDnsSdBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{
class AirplayServerAdvertisement : public testing::Test
{
protected:
    AirplayServerAdvertisement()
    {
        AirplayServer::Settings settings;
        auto background = std::make_unique<dnssd::BackgroundAdvertiser>(advertising, 50ms);
        advertiser = background.get();
        settings.advertiser = std::move(background);
        settings.dacpBrowserController = controller;
        settings.advertisementRenewalInterval = 20ms;
        server = std::make_unique<AirplayServer>(std::move(settings));
    }

    ~AirplayServerAdvertisement() override
    {
        advertising.releaseCalls();
        server.reset();
        tandrel::test::pumpFor(20ms);
    }

    /** The names advertised now. */
    std::vector<std::string> alive() const
    {
        std::vector<std::string> names;
        for (const auto& a : advertising.advertisements())
            if (! a.withdrawn)
                names.push_back(a.name.value_or(""));
        return names;
    }

    std::string instance(const std::string& name) const
    {
        return server->getMacAddress().toString("").toStdString() + "@" + name;
    }

    tandrel::test::NetworkLog log; // before the network context
    tandrel::test::ScriptedDnsSdBackend advertising;
    tandrel::test::ScriptedDnsSdBackend browsing;
    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::create(browsing);
    dnssd::BackgroundAdvertiser* advertiser = nullptr;
    std::unique_ptr<AirplayServer> server;
};

TEST_F(AirplayServerAdvertisement, TheMessageThreadNeverWaitsForTheService)
{
    // A hung service: every call waits. Anything on this thread that waited for it would
    // only come back once the hold gives up by itself.
    advertising.holdCalls();
    server->start();
    server->setAirplayName("Kitchen");
    tandrel::test::pumpFor(200ms); // renewals come and go meanwhile
    EXPECT_EQ(advertising.callsHeld(), 1u) << "the advertiser's own thread is the one that waits";

    advertising.releaseCalls();
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return alive() == std::vector { instance("Kitchen") }; }, 10s))
        << testing::PrintToString(alive());
    EXPECT_FALSE(advertising.releasedByTimeout());
}

TEST_F(AirplayServerAdvertisement, AFailureIsLoggedAsBeforeAndTheRenewalRegistersOnceTheServiceIsBack)
{
    advertising.registerResult = dnssd::kServiceNotRunning;
    advertising.daemonVersionResult = dnssd::kServiceNotRunning;
    server->start();
    ASSERT_TRUE(log.waitFor("Error: DNSServiceError: (kDNSServiceErr_ServiceNotRunning"));
    server->setAirplayName("Kitchen"); // renamed while the service is away
    tandrel::test::pumpFor(100ms);
    ASSERT_TRUE(advertiser->waitUntilIdle(10s));
    EXPECT_TRUE(alive().empty());

    // Only this thread asks for renewals, and it is not pumping: the advertiser is idle.
    advertising.registerResult = dnssd::kNoError;
    advertising.daemonVersionResult = dnssd::kNoError;
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return alive() == std::vector { instance("Kitchen") }; }, 10s))
        << testing::PrintToString(alive());
}
} // namespace

// test-labels: unit asan tsan
#include "discovery/BackgroundAdvertiser.h"

#include "support/MessagePump.h"
#include "support/ScriptedDnsSdBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace
{
using tandrel::test::ScriptedDnsSdBackend;

const std::map<std::string, std::string> txt { { "txtvers", "1" } };
constexpr auto idleTimeout = 10s;

/** An advertiser on a scripted service, with the outcomes it reports. */
class BackgroundAdvertiserTest : public ::testing::Test
{
protected:
    explicit BackgroundAdvertiserTest(std::chrono::milliseconds answerTimeout = 50ms)
        : advertiser(std::in_place, backend, answerTimeout)
    {
        advertiser->setOutcomeCallback([this](const dnssd::IAdvertiser::Outcome& outcome) {
            const std::lock_guard lock(mutex);
            reported.push_back(outcome);
        });
    }

    std::vector<dnssd::IAdvertiser::Outcome> outcomes()
    {
        const std::lock_guard lock(mutex);
        return reported;
    }

    bool alive(const std::string& name) const
    {
        for (const auto& a : backend.advertisements())
            if (a.name == name && ! a.withdrawn)
                return true;
        return false;
    }

    ScriptedDnsSdBackend backend;
    std::mutex mutex;
    std::vector<dnssd::IAdvertiser::Outcome> reported;
    std::optional<dnssd::BackgroundAdvertiser> advertiser;
};

TEST_F(BackgroundAdvertiserTest, AdvertiseReturnsWhileTheServiceHasNotAnsweredAndTheOutcomeFollows)
{
    backend.registeredName = "0123456789AB@Tandrel #2"; // the service renamed it after a conflict
    backend.holdCalls();

    // The service holds every call: anything that waited for it here would not return.
    EXPECT_FALSE(advertiser->advertise("_raop._tcp", "0123456789AB@Tandrel", nullptr, 5000, txt).hasError());
    advertiser->renew();
    backend.releaseCalls();
    ASSERT_TRUE(advertiser->waitUntilIdle(idleTimeout));
    EXPECT_FALSE(backend.releasedByTimeout());

    const auto reported = outcomes();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].name, "0123456789AB@Tandrel");
    EXPECT_EQ(reported[0].nameGiven, "0123456789AB@Tandrel #2");
    EXPECT_FALSE(reported[0].error.hasError());
    EXPECT_TRUE(alive("0123456789AB@Tandrel"));

    advertiser.reset();
    EXPECT_FALSE(alive("0123456789AB@Tandrel")) << "destruction withdraws";
}

TEST_F(BackgroundAdvertiserTest, AFailureIsReportedAndRenewRegistersItOnceTheServiceIsBack)
{
    backend.registerResult = dnssd::kServiceNotRunning;
    backend.daemonVersionResult = dnssd::kServiceNotRunning;
    ASSERT_FALSE(advertiser->advertise("_raop._tcp", "a", nullptr, 5000, txt).hasError());
    ASSERT_TRUE(advertiser->waitUntilIdle(idleTimeout));

    advertiser->renew(); // still away: nothing made, nothing reported
    ASSERT_TRUE(advertiser->waitUntilIdle(idleTimeout));
    ASSERT_EQ(outcomes().size(), 1u);
    EXPECT_EQ(outcomes()[0].error.code, dnssd::kServiceNotRunning);
    EXPECT_TRUE(outcomes()[0].nameGiven.empty());

    backend.registerResult = dnssd::kNoError;
    backend.daemonVersionResult = dnssd::kNoError;
    advertiser->renew();
    ASSERT_TRUE(advertiser->waitUntilIdle(idleTimeout));

    const auto reported = outcomes();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1].name, "a");
    EXPECT_EQ(reported[1].nameGiven, "a");
    EXPECT_FALSE(reported[1].error.hasError());
    EXPECT_TRUE(alive("a"));
}

TEST_F(BackgroundAdvertiserTest, StopWithdrawsAndTheLastRequestWins)
{
    backend.holdCalls();
    ASSERT_FALSE(advertiser->advertise("_raop._tcp", "a", nullptr, 5000, txt).hasError());
    // While the thread waits on the service for "a", three more requests come; only the
    // last of them counts. It must be waiting first: a request taken before the thread
    // got to "a" would simply replace it.
    ASSERT_TRUE(tandrel::test::pumpUntil([this] { return backend.callsHeld() == 1; }, idleTimeout));
    ASSERT_FALSE(advertiser->advertise("_raop._tcp", "b", nullptr, 5000, txt).hasError());
    advertiser->stop();
    ASSERT_FALSE(advertiser->advertise("_raop._tcp", "c", nullptr, 5000, txt).hasError());
    backend.releaseCalls();
    ASSERT_TRUE(advertiser->waitUntilIdle(idleTimeout));

    EXPECT_FALSE(alive("a"));
    EXPECT_FALSE(alive("b"));
    EXPECT_TRUE(alive("c"));
    for (const auto& a : backend.advertisements())
        EXPECT_NE(a.name, "b");

    advertiser->stop();
    ASSERT_TRUE(advertiser->waitUntilIdle(idleTimeout));
    EXPECT_FALSE(alive("c"));
}

TEST_F(BackgroundAdvertiserTest, AStopFollowedByAnAdvertiseWithdrawsBeforeRegisteringAnew)
{
    ASSERT_FALSE(advertiser->advertise("_raop._tcp", "a", nullptr, 5000, txt).hasError());
    ASSERT_TRUE(advertiser->waitUntilIdle(idleTimeout));

    // A server that stops and starts again: the old port is no longer listened on.
    backend.holdCalls();
    advertiser->stop();
    ASSERT_FALSE(advertiser->advertise("_raop._tcp", "b", nullptr, 5001, txt).hasError());
    ASSERT_TRUE(tandrel::test::pumpUntil([this] { return backend.callsHeld() == 1; }));
    EXPECT_FALSE(alive("a"));

    backend.releaseCalls();
    ASSERT_TRUE(advertiser->waitUntilIdle(idleTimeout));
    EXPECT_TRUE(alive("b"));
}

TEST_F(BackgroundAdvertiserTest, ACallbackThatThrowsDoesNotEndTheThread)
{
    advertiser->setOutcomeCallback([](const dnssd::IAdvertiser::Outcome&) { throw std::runtime_error("thrown"); });
    ASSERT_FALSE(advertiser->advertise("_raop._tcp", "a", nullptr, 5000, txt).hasError());
    ASSERT_TRUE(advertiser->waitUntilIdle(idleTimeout));
    ASSERT_FALSE(advertiser->advertise("_raop._tcp", "b", nullptr, 5000, txt).hasError());
    ASSERT_TRUE(advertiser->waitUntilIdle(idleTimeout));
    EXPECT_TRUE(alive("b"));
}

TEST(BackgroundAdvertiser, NothingIsStartedBeforeTheFirstAdvertise)
{
    ScriptedDnsSdBackend backend;
    dnssd::BackgroundAdvertiser advertiser(backend);
    advertiser.stop();
    advertiser.renew();
    EXPECT_EQ(advertiser.updateTxtRecord(txt).code, dnssd::kBadReference);
    EXPECT_TRUE(advertiser.waitUntilIdle(0ms));
    EXPECT_TRUE(backend.advertisements().empty());
}

/** A service that never answers the registration: the thread would wait the whole answer
    time-out, which a newer request or the end cuts short. */
class UnansweredRegistration : public BackgroundAdvertiserTest
{
protected:
    UnansweredRegistration() : BackgroundAdvertiserTest(std::chrono::milliseconds(60000))
    {
        backend.registerAnswer = std::nullopt;
    }
};

TEST_F(UnansweredRegistration, ARenameAndTheEndDoNotWaitForTheAnswer)
{
    ASSERT_FALSE(advertiser->advertise("_raop._tcp", "a", nullptr, 5000, txt).hasError());
    ASSERT_TRUE(tandrel::test::pumpUntil([this] { return backend.advertisements().size() == 1; }));
    ASSERT_FALSE(advertiser->advertise("_raop._tcp", "b", nullptr, 5000, txt).hasError());
    ASSERT_TRUE(tandrel::test::pumpUntil([this] { return backend.advertisements().size() == 2; }));
    EXPECT_FALSE(alive("a"));

    // Within the minute the answer could take (ctest's time-out would end a wait).
    advertiser.reset();
    EXPECT_FALSE(alive("b"));
    EXPECT_TRUE(outcomes().empty()) << "a given-up wait is no outcome";
}
} // namespace

// test-labels: unit asan
#include "discovery/BonjourAdvertiser.h"
#include "discovery/DaemonStatus.h"

#include "support/ScriptedDnsSdBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

namespace
{
using tandrel::test::ScriptedDnsSdBackend;

// Records each error handed to the asynchronous error hook, so a test can count hook calls. In the
// Advertise table only a refusal that arrives in the answer reaches the hook; a refusal at once
// and a missing answer return their code without calling it.
class TestAdvertiser : public dnssd::BonjourAdvertiser
{
public:
    using dnssd::BonjourAdvertiser::BonjourAdvertiser;

    // Appends in arrival order; the Advertise test compares front() with the code that advertise
    // returned.
    void onAdvertiserErrorAsync(const dnssd::Error& error) override { hookErrors.push_back(error); }

    std::vector<dnssd::Error> hookErrors;
};

// Shared TXT pairs; RegistersWhatItIsGiven checks that the backend receives exactly makeTxtRecord
// of these.
const std::map<std::string, std::string> txt { { "txtvers", "1" }, { "ch", "2" } };

// One row of the Advertise table: how the backend treats "second", and what the test expects
// afterwards.
struct AdvertiseCase
{
    std::string name;
    /** A first advertise that succeeds comes before the one under test. */
    bool advertisedBefore;
    // Code returned by the register call itself; anything but kNoError is a refusal at once.
    int registerResult;
    // Code carried by the asynchronous answer to the registration; nullopt means no answer
    // arrives, which the 50 ms answer time-out turns into kTimeout.
    std::optional<int> registerAnswer;
    int expectedResult;
    int expectedHookCalls;
    // Whether "first" is still advertised, meaning not withdrawn, once the second advertise has
    // returned.
    bool expectFirstStays;
    bool expectSecondStays;
};

// Lets gtest print a row by its name in test names and failure messages.
void PrintTo(const AdvertiseCase& c, std::ostream* os)
{
    *os << c.name;
}

class Advertise : public ::testing::TestWithParam<AdvertiseCase>
{
protected:
    ScriptedDnsSdBackend backend;
    // The 50 ms answer time-out keeps the "no answer in time" row short.
    TestAdvertiser advertiser { backend, std::chrono::milliseconds(50) };
};

TEST_P(Advertise, ReportsTheOutcomeAndKeepsOrWithdrawsTheRegistration)
{
    const auto& c = GetParam();

    // Registered before the script is set, so this call always succeeds and the scripted results
    // apply only to "second".
    if (c.advertisedBefore)
    {
        ASSERT_FALSE(advertiser.advertise("_raop._tcp", "first", nullptr, 5000, txt).hasError());
    }

    backend.registerResult = c.registerResult;
    backend.registerAnswer = c.registerAnswer;
    const auto result = advertiser.advertise("_raop._tcp", "second", nullptr, 5001, txt);

    EXPECT_EQ(result.code, c.expectedResult);
    // ASSERT so that front() below is never read from an empty vector.
    ASSERT_EQ(advertiser.hookErrors.size(), static_cast<std::size_t>(c.expectedHookCalls));

    if (c.expectedHookCalls > 0)
    {
        EXPECT_EQ(advertiser.hookErrors.front().code, c.expectedResult);
    }

    const auto advertisements = backend.advertisements();
    // A name counts as staying only if some registration of it has not been withdrawn; a
    // registration made and then withdrawn counts as gone.
    auto stays = [&](const std::string& name) {
        for (const auto& a : advertisements)
            if (a.name == name && ! a.withdrawn)
                return true;
        return false;
    };

    EXPECT_EQ(stays("first"), c.expectFirstStays);
    EXPECT_EQ(stays("second"), c.expectSecondStays);
}

// Example: in "refused in the answer after a first" the register call succeeds, so "first" is
// already withdrawn when the kRefused answer comes; the hook fires once, advertise returns
// kRefused, and neither name stays. In "refused at once, first stays" kNameConflict comes from the
// call itself, so "first" is untouched and the hook is not called.
INSTANTIATE_TEST_SUITE_P(
    Table, Advertise,
    ::testing::Values(
        AdvertiseCase { "accepted", false, dnssd::kNoError, dnssd::kNoError, dnssd::kNoError, 0, false, true },
        AdvertiseCase { "second replaces first", true, dnssd::kNoError, dnssd::kNoError, dnssd::kNoError, 0, false,
                        true },
        AdvertiseCase { "refused at once, first stays", true, dnssd::kNameConflict, dnssd::kNoError,
                        dnssd::kNameConflict, 0, true, false },
        AdvertiseCase { "daemon missing at once", false, dnssd::kServiceNotRunning, dnssd::kNoError,
                        dnssd::kServiceNotRunning, 0, false, false },
        AdvertiseCase { "refused in the answer", false, dnssd::kNoError, dnssd::kNameConflict,
                        dnssd::kNameConflict, 1, false, false },
        AdvertiseCase { "refused in the answer after a first", true, dnssd::kNoError, dnssd::kRefused,
                        dnssd::kRefused, 1, false, false },
        AdvertiseCase { "no answer in time", false, dnssd::kNoError, std::nullopt, dnssd::kTimeout, 0, false,
                        false }));

struct ReadvertiseCase
{
    std::string name;
    std::string secondType;
    std::string secondName;
    // nullopt is passed as a null domain, the same as the default used for the first registration.
    std::optional<std::string> secondDomain;
    /** The second names the instance of the first (as DNS compares names), so the first must
        go before the second registers; another instance replaces the first only once it is
        registered. */
    bool sameInstance;
};

void PrintTo(const ReadvertiseCase& c, std::ostream* os)
{
    *os << c.name;
}

class Readvertise : public ::testing::TestWithParam<ReadvertiseCase>
{
protected:
    dnssd::Error advertiseSecond()
    {
        const auto& c = GetParam();
        // The c_str pointers come from GetParam's strings, which outlive the call.
        return advertiser.advertise(c.secondType, c.secondName.c_str(),
                                    c.secondDomain ? c.secondDomain->c_str() : nullptr, 5001, txt);
    }

    ScriptedDnsSdBackend backend;
    dnssd::BonjourAdvertiser advertiser { backend };
};

// The failed second advertise (kNoMemory at once) shows the order: for the same instance the first
// is already withdrawn, for another instance it is kept. The successful retry then shows the net
// result.
TEST_P(Readvertise, TheSameInstanceGoesFirstAnotherOnlyOnceItReplacesIt)
{
    ASSERT_FALSE(advertiser.advertise("_raop._tcp", "0123456789AB@Tandrel", nullptr, 5000, txt).hasError());

    backend.registerResult = dnssd::kNoMemory;
    EXPECT_EQ(advertiseSecond().code, dnssd::kNoMemory);
    EXPECT_EQ(backend.advertisements()[0].withdrawn, GetParam().sameInstance);

    backend.registerResult = dnssd::kNoError;
    ASSERT_FALSE(advertiseSecond().hasError());

    const auto advertisements = backend.advertisements();
    ASSERT_EQ(advertisements.size(), 2u);
    // collided flags a registration the backend saw clash with a live one; withdrawing the same
    // instance first keeps it false.
    EXPECT_FALSE(advertisements[1].collided);
    EXPECT_TRUE(advertisements[0].withdrawn);
    EXPECT_FALSE(advertisements[1].withdrawn);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Readvertise,
    ::testing::Values(ReadvertiseCase { "same name", "_raop._tcp", "0123456789AB@Tandrel", std::nullopt, true },
                      ReadvertiseCase { "name differing in case", "_raop._tcp", "0123456789ab@TANDREL", std::nullopt,
                                        true },
                      ReadvertiseCase { "other name", "_raop._tcp", "0123456789AB@Kitchen", std::nullopt, false },
                      ReadvertiseCase { "other type", "_dacp._tcp", "0123456789AB@Tandrel", std::nullopt, false },
                      ReadvertiseCase { "other domain", "_raop._tcp", "0123456789AB@Tandrel", "example.org", false }));

// What was asked last is what renew keeps trying, as long as what stood in its way was the
// service itself (away, or not answering), and not the advertisement.
struct RetryCase
{
    // One row of the Retry table: how "second" fails, and whether renew later registers it.
    std::string name;
    /** "first" is registered before "second" is asked for (a rename). */
    bool renamed;
    /** How the service fails "second". */
    int daemonVersionResult;
    int registerResult;
    std::optional<int> registerAnswer;
    /** "first" is still advertised after the failure (a registration refused in its
        answer has already replaced it). */
    bool firstStays;
    // Whether renew registers "second" once the service answers. That happens when the failure
    // came from the service (away, or silent), and not when the advertisement itself was refused.
    bool expectRetried;
};

void PrintTo(const RetryCase& c, std::ostream* os)
{
    *os << c.name;
}

class Retry : public ::testing::TestWithParam<RetryCase>
{
protected:
    // With aliveOnly false this counts every registration ever made under the name, withdrawn ones
    // included; the test uses that count to show that later renewals create nothing new.
    std::size_t count(const std::string& name, bool aliveOnly) const
    {
        const auto advertisements = backend.advertisements();
        return static_cast<std::size_t>(std::count_if(advertisements.begin(), advertisements.end(), [&](const auto& a) {
            return a.name == name && (! aliveOnly || ! a.withdrawn);
        }));
    }

    ScriptedDnsSdBackend backend;
    TestAdvertiser advertiser { backend, std::chrono::milliseconds(50) };
};

TEST_P(Retry, WhatWasAskedLastIsRegisteredOnceTheServiceAnswers)
{
    const auto& c = GetParam();

    if (c.renamed)
    {
        ASSERT_FALSE(advertiser.advertise("_raop._tcp", "first", nullptr, 5000, txt).hasError());
    }

    backend.daemonVersionResult = c.daemonVersionResult;
    backend.registerResult = c.registerResult;
    backend.registerAnswer = c.registerAnswer;
    // Every row makes the second advertise fail.
    ASSERT_TRUE(advertiser.advertise("_raop._tcp", "second", nullptr, 5001, txt).hasError());
    EXPECT_EQ(count("first", true), c.firstStays ? 1u : 0u);

    // Renewals while the service is away register nothing.
    backend.daemonVersionResult = dnssd::kServiceNotRunning;
    advertiser.renew();
    EXPECT_EQ(count("second", true), 0u);

    backend.daemonVersionResult = dnssd::kNoError;
    backend.registerResult = dnssd::kNoError;
    backend.registerAnswer = dnssd::kNoError;
    advertiser.renew();
    EXPECT_EQ(count("second", true), c.expectRetried ? 1u : 0u);
    // When the retry succeeds it replaces "first". For example, "rename while the service is away"
    // has firstStays true and expectRetried true, so "first" ends with no live registration.
    EXPECT_EQ(count("first", true), c.firstStays && ! c.expectRetried ? 1u : 0u);

    // Once registered, renewals keep what is there.
    const auto registrations = count("second", false);
    advertiser.renew();
    advertiser.renew();
    EXPECT_EQ(count("second", false), registrations);
    EXPECT_EQ(count("second", true), c.expectRetried ? 1u : 0u);
}

// In "rename refused in the answer", kNameConflict comes after "first" was replaced, so firstStays
// is false and nothing is retried. In "rename refused at once", kBadParam leaves "first" in place
// and is also not retried.
INSTANTIATE_TEST_SUITE_P(
    Table, Retry,
    ::testing::Values(
        RetryCase { "first advertisement while the service is away", false, dnssd::kServiceNotRunning,
                    dnssd::kServiceNotRunning, dnssd::kNoError, false, true },
        RetryCase { "rename while the service is away", true, dnssd::kServiceNotRunning, dnssd::kServiceNotRunning,
                    dnssd::kNoError, true, true },
        RetryCase { "rename while the service does not answer", true, dnssd::kTimeout, dnssd::kTimeout,
                    dnssd::kNoError, true, true },
        RetryCase { "registration never answered", false, dnssd::kNoError, dnssd::kNoError, std::nullopt, false,
                    true },
        RetryCase { "rename refused in the answer", true, dnssd::kNoError, dnssd::kNoError, dnssd::kNameConflict,
                    false, false },
        RetryCase { "rename refused at once", true, dnssd::kNoError, dnssd::kBadParam, dnssd::kNoError, true,
                    false }));

// The same instance on a new port fails while the version query times out, and the renew while it
// still times out does nothing. The renew after the service answers withdraws the 5000
// registration before registering 5001, so the new one does not collide.
TEST(BonjourAdvertiser, TheSameInstanceAskedForWhileTheServiceDoesNotAnswerIsRegisteredLater)
{
    ScriptedDnsSdBackend backend;
    dnssd::BonjourAdvertiser advertiser(backend);
    ASSERT_FALSE(advertiser.advertise("_raop._tcp", "0123456789AB@Tandrel", nullptr, 5000, txt).hasError());

    backend.daemonVersionResult = dnssd::kTimeout;
    ASSERT_TRUE(advertiser.advertise("_raop._tcp", "0123456789AB@Tandrel", nullptr, 5001, txt).hasError());
    advertiser.renew();
    backend.daemonVersionResult = dnssd::kNoError;
    advertiser.renew();

    const auto advertisements = backend.advertisements();
    ASSERT_EQ(advertisements.size(), 2u);
    EXPECT_TRUE(advertisements[0].withdrawn);
    EXPECT_EQ(advertisements[1].port, 5001);
    EXPECT_FALSE(advertisements[1].withdrawn);
    EXPECT_FALSE(advertisements[1].collided);
}

// When the version query times out, advertise returns kTimeout before withdrawing anything, so the
// single registration on 5000 stays alive.
TEST(BonjourAdvertiser, SameInstanceStaysWhenTheServiceDoesNotAnswer)
{
    ScriptedDnsSdBackend backend;
    dnssd::BonjourAdvertiser advertiser(backend);
    ASSERT_FALSE(advertiser.advertise("_raop._tcp", "0123456789AB@Tandrel", nullptr, 5000, txt).hasError());

    backend.daemonVersionResult = dnssd::kTimeout;
    EXPECT_EQ(advertiser.advertise("_raop._tcp", "0123456789AB@Tandrel", nullptr, 5001, txt).code, dnssd::kTimeout);

    const auto advertisements = backend.advertisements();
    ASSERT_EQ(advertisements.size(), 1u);
    EXPECT_FALSE(advertisements[0].withdrawn);
}

// A null domain reaches the backend as no domain, and the TXT pairs arrive encoded by
// makeTxtRecord.
TEST(BonjourAdvertiser, RegistersWhatItIsGiven)
{
    ScriptedDnsSdBackend backend;
    dnssd::BonjourAdvertiser advertiser(backend);

    ASSERT_FALSE(advertiser.advertise("_raop._tcp", "0123456789AB@Tandrel", nullptr, 49152, txt).hasError());

    const auto advertisements = backend.advertisements();
    ASSERT_EQ(advertisements.size(), 1u);
    EXPECT_EQ(advertisements[0].type, "_raop._tcp");
    EXPECT_EQ(advertisements[0].name, "0123456789AB@Tandrel");
    EXPECT_FALSE(advertisements[0].domain.has_value());
    EXPECT_EQ(advertisements[0].port, 49152);
    EXPECT_EQ(advertisements[0].txtRecord, dnssd::makeTxtRecord(txt));
}

// The second stop, with nothing registered, must be harmless. Advertising after a stop works
// again, and leaving the scope withdraws "b".
TEST(BonjourAdvertiser, StopAndDestructionWithdraw)
{
    ScriptedDnsSdBackend backend;
    {
        dnssd::BonjourAdvertiser advertiser(backend);
        ASSERT_FALSE(advertiser.advertise("_raop._tcp", "a", nullptr, 1, txt).hasError());
        advertiser.stop();
        EXPECT_TRUE(backend.advertisements()[0].withdrawn);
        advertiser.stop();

        ASSERT_FALSE(advertiser.advertise("_raop._tcp", "b", nullptr, 1, txt).hasError());
        EXPECT_FALSE(backend.advertisements()[1].withdrawn);
    }
    EXPECT_TRUE(backend.advertisements()[1].withdrawn);
}

// An update before any advertise has no registration to act on and returns kBadReference. A
// refused update leaves the previous record in place.
TEST(BonjourAdvertiser, UpdatesTheTxtRecordOfTheCurrentRegistration)
{
    ScriptedDnsSdBackend backend;
    dnssd::BonjourAdvertiser advertiser(backend);

    EXPECT_EQ(advertiser.updateTxtRecord(txt).code, dnssd::kBadReference);

    ASSERT_FALSE(advertiser.advertise("_raop._tcp", "a", nullptr, 1, txt).hasError());
    EXPECT_FALSE(advertiser.updateTxtRecord({ { "vn", "3" } }).hasError());
    EXPECT_EQ(backend.advertisements()[0].txtRecord, dnssd::makeTxtRecord({ { "vn", "3" } }));

    backend.updateTxtRecordResult = dnssd::kBadParam;
    EXPECT_EQ(advertiser.updateTxtRecord({}).code, dnssd::kBadParam);
    EXPECT_EQ(backend.advertisements()[0].txtRecord, dnssd::makeTxtRecord({ { "vn", "3" } }));
}

// isDaemonRunning follows only the backend's version-query result.
TEST(BonjourAdvertiser, DaemonRunningIsTheVersionQuery)
{
    ScriptedDnsSdBackend backend;
    EXPECT_TRUE(dnssd::isDaemonRunning(backend));

    backend.daemonVersionResult = dnssd::kServiceNotRunning;
    EXPECT_FALSE(dnssd::isDaemonRunning(backend));
}
} // namespace

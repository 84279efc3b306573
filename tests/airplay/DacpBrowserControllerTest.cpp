// test-labels: unit asan tsan

#include "airplay/DacpBrowserController.h"

#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"
#include "support/ScriptedDnsSdBackend.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tandrel::test::ScriptedDnsSdBackend;

namespace
{
// Unit tests of DacpBrowserController on a ScriptedDnsSdBackend. Instead of a browse thread, the
// fixture calls onServiceResolvedAsync, onServiceRemovedAsync and onAddressAddedAsync itself, then
// pumps the message loop for 20 ms so the steps those hooks posted run. describe builds a
// _dacp._tcp description in local. on port 3689 with a chosen name, host target and per-interface
// address sets, and the controller reads the DACP-ID from that name. Tables cover how names map to
// DACP-IDs and which Active-Remote values are ignored. Other tests cover re-resolving, removal
// notices and unsubscribing during them, remembered Active-Remote and peer values with their
// limit, and steps that run after the controller is gone.
dnssd::ServiceDescription describe(const std::string& name, const std::string& hostTarget = "sender.local.",
                                   std::map<uint32_t, std::set<std::string>> addresses = {})
{
    dnssd::ServiceDescription description;
    description.name = name;
    description.type = "_dacp._tcp.";
    description.domain = "local.";
    description.fullname = name + "._dacp._tcp.local.";
    description.hostTarget = hostTarget;
    description.port = 3689;
    description.addresses = std::move(addresses);
    return description;
}

class RecordingSubscriber : public DacpBrowserController::Subscriber
{
public:
    // Records before running the hook, so a subscriber that unsubscribes inside onRemoved still
    // has this notice counted.
    void onDacpClientRemoved(DacpId dacpId) override
    {
        removed.push_back(dacpId);
        if (onRemoved)
            onRemoved();
    }

    std::vector<DacpId> removed;
    // Optional action run inside the notice, letting a test act while delivery is under way.
    std::function<void()> onRemoved;
};

/** A controller on a scripted DNS-SD service, whose hooks the tests call as the browse
    thread would, then let the message loop run the posted steps. */
class DacpBrowserControllerTest : public testing::Test
{
protected:
    // Every resolve reports interface index 4; settle must follow, because the hook only posts the
    // work.
    void resolve(const dnssd::ServiceDescription& description)
    {
        controller->onServiceResolvedAsync(description, 4);
        settle();
    }

    void remove(const dnssd::ServiceDescription& description)
    {
        controller->onServiceRemovedAsync(description);
        settle();
    }

    /** Runs the steps posted so far. */
    static void settle() { tandrel::test::pumpFor(20ms); }

    // Gives the stored client's address, or null when withClient finds none; tests compare the
    // pointer across calls to show the same object was kept.
    DacpClient* clientOf(DacpId dacpId)
    {
        DacpClient* found = nullptr;
        controller->withClient(dacpId, [&](DacpClient& c) { found = &c; });
        return found;
    }

    tandrel::test::NetworkLog log;
    // Declared before controller, so it is constructed first and destroyed after it.
    ScriptedDnsSdBackend backend;
    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::create(backend);
};

TEST_F(DacpBrowserControllerTest, BrowsesForDacpServicesOnceTheMessageLoopRuns)
{
    // create alone starts no browse; the browse begins from a step posted to the message loop, so
    // the count goes from 0 to 1 only once the loop runs.
    EXPECT_EQ(backend.countStarted(ScriptedDnsSdBackend::Kind::browse), 0u);
    ASSERT_TRUE(tandrel::test::pumpUntil(
        [&] { return backend.countStarted(ScriptedDnsSdBackend::Kind::browse) == 1; }));
    // The browse uses the type without the trailing dot that the resolved descriptions carry.
    EXPECT_EQ(backend.operations()[0].name, "_dacp._tcp");
}

// ---------------------------------------------------------------------------------------

struct ServiceNameCase
{
    const char* name;
    std::string serviceName;
    DacpId expected; // 0: names no sender
    friend void PrintTo(const ServiceNameCase& c, std::ostream* os) { *os << c.name; }
};

class ServiceName : public DacpBrowserControllerTest, public testing::WithParamInterface<ServiceNameCase>
{
};

TEST_P(ServiceName, FilesTheClientUnderItsDacpIdOrNowhere)
{
    const auto expected = GetParam().expected;
    resolve(describe(GetParam().serviceName));

    // isValid is false for the default DacpId, which the table uses for names that carry no
    // sender.
    if (expected.isValid())
    {
        ASSERT_NE(clientOf(expected), nullptr);
        EXPECT_EQ(clientOf(expected)->getDacpId(), expected);
        EXPECT_EQ(log.count("Added DacpClient for DACP-ID " + expected.toString()), 1u);
    }
    else
    {
        // A failed parse files nothing, not even under the zero id, and logs the failure exactly
        // once.
        EXPECT_EQ(clientOf(DacpId()), nullptr);
        EXPECT_EQ(log.count("Failed to get DACP-ID from serviceDescription"), 1u);
        EXPECT_EQ(log.count("Added DacpClient"), 0u);
    }
}

// Hex digits after the case-sensitive prefix iTunes_Ctrl_ are read in either case, and other
// characters are skipped, so 12-34 gives 0x1234. Only the last sixteen digits count, so
// FF0123456789ABCDEF gives 0x0123456789abcdef. The prefix may follow other text. A missing or
// lower-case prefix, or no hex digit after it, names no sender.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceName,
    testing::Values(ServiceNameCase { "One", "iTunes_Ctrl_0000000000000001", DacpId(1) },
                    ServiceNameCase { "SixteenDigits", "iTunes_Ctrl_0123456789ABCDEF", DacpId(0x0123456789abcdefULL) },
                    ServiceNameCase { "LowerCaseDigits", "iTunes_Ctrl_00000000deadbeef", DacpId(0xdeadbeefULL) },
                    ServiceNameCase { "OnlyTheLastSixteenDigitsCount", "iTunes_Ctrl_FF0123456789ABCDEF",
                                      DacpId(0x0123456789abcdefULL) },
                    ServiceNameCase { "OtherCharactersSkipped", "iTunes_Ctrl_12-34", DacpId(0x1234) },
                    ServiceNameCase { "PrefixAfterOtherText", "My iTunes_Ctrl_AB", DacpId(0xab) },
                    ServiceNameCase { "NoPrefix", "0123456789ABCDEF", DacpId() },
                    ServiceNameCase { "PrefixInOtherCase", "itunes_ctrl_1", DacpId() },
                    ServiceNameCase { "NothingAfterThePrefix", "iTunes_Ctrl_", DacpId() },
                    ServiceNameCase { "NoDigitAfterThePrefix", "iTunes_Ctrl_xyz", DacpId() }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

TEST_F(DacpBrowserControllerTest, ASecondResolveKeepsTheClientAndReplacesItsDescription)
{
    resolve(describe("iTunes_Ctrl_1"));
    auto* first = clientOf(DacpId(1));
    ASSERT_NE(first, nullptr);

    auto changed = describe("iTunes_Ctrl_1", "other.local.");
    changed.port = 5000;
    resolve(changed);

    // Same pointer: the second resolve updates the existing client in place instead of making a
    // new one.
    EXPECT_EQ(clientOf(DacpId(1)), first);
    EXPECT_EQ(first->getServiceDescription().hostTarget, "other.local.");
    EXPECT_EQ(first->getServiceDescription().port, 5000);
    // The add message is logged on every resolve, even when the client already existed.
    EXPECT_EQ(log.count("Added DacpClient for DACP-ID 1"), 2u);
}

TEST_F(DacpBrowserControllerTest, AResolveWithoutHostTargetMakesNoClient)
{
    // An empty host target ends the resolve before any client is made, and says so in the log
    // once.
    resolve(describe("iTunes_Ctrl_1", ""));

    EXPECT_EQ(clientOf(DacpId(1)), nullptr);
    EXPECT_EQ(log.count("Host target is empty"), 1u);
}

TEST_F(DacpBrowserControllerTest, AnAddedAddressMakesOrUpdatesTheClient)
{
    const auto description = describe("iTunes_Ctrl_2", "sender.local.", { { 4, { "10.0.0.5" } } });
    // An added address alone is enough to make the client; the description passed with it already
    // lists that address.
    controller->onAddressAddedAsync(description, "10.0.0.5", 4);
    settle();

    auto* client = clientOf(DacpId(2));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->getDacpId(), DacpId(2));
    // pickAddress draws on the stored description, here its only IPv4 address.
    ASSERT_TRUE(client->pickAddress());
    EXPECT_EQ(client->getHost(), "10.0.0.5");
    EXPECT_EQ(log.count("DACP Service address added: 10.0.0.5 on interface 4 for service iTunes_Ctrl_2._dacp._tcp.local."),
              1u);
}

TEST_F(DacpBrowserControllerTest, ARemovalTellsEverySubscriberWithOrWithoutAClient)
{
    RecordingSubscriber subscriber;
    const auto subscription = controller->subscribe(&subscriber);
    // The only resolved sender is 1, so the later removals test notices for senders with no
    // client.
    resolve(describe("iTunes_Ctrl_1"));

    remove(describe("iTunes_Ctrl_1"));
    // Still notified: the notice follows the DACP-ID in the name, not whether a client was stored.
    remove(describe("iTunes_Ctrl_2")); // never resolved
    // A name without a DACP-ID notifies nobody and logs the parse failure once.
    remove(describe("NoSender"));

    EXPECT_EQ(clientOf(DacpId(1)), nullptr);
    EXPECT_EQ(subscriber.removed, (std::vector<DacpId> { DacpId(1), DacpId(2) }));
    EXPECT_EQ(log.count("Failed to get DACP-ID from serviceDescription"), 1u);
}

TEST_F(DacpBrowserControllerTest, ASubscriberMayUnsubscribeDuringTheNotice)
{
    RecordingSubscriber leaving, staying;
    auto leavingSubscription = controller->subscribe(&leaving);
    const auto stayingSubscription = controller->subscribe(&staying);
    // Dropping its own subscription from inside the notice must not disturb delivery to the other
    // subscriber.
    leaving.onRemoved = [&] { leavingSubscription.reset(); };

    remove(describe("iTunes_Ctrl_1"));
    remove(describe("iTunes_Ctrl_2"));

    // After unsubscribing during the first notice, leaving is skipped by the second removal.
    EXPECT_EQ(leaving.removed, std::vector<DacpId> { DacpId(1) });
    EXPECT_EQ(staying.removed, (std::vector<DacpId> { DacpId(1), DacpId(2) }));
}

TEST_F(DacpBrowserControllerTest, SubscribingTwiceOrNullAndASubscriptionThatOutlivesTheController)
{
    RecordingSubscriber subscriber;
    // A null subscriber is not registered and gets an empty subscription.
    EXPECT_TRUE(controller->subscribe(nullptr).isEmpty());

    auto first = controller->subscribe(&subscriber);
    // Subscribing the same object twice still yields one notice per removal, as the size check
    // shows.
    auto second = controller->subscribe(&subscriber);
    remove(describe("iTunes_Ctrl_1"));
    EXPECT_EQ(subscriber.removed.size(), 1u);

    // The controller goes first, so both subscriptions outlive it; releasing them afterwards must
    // not touch the freed controller.
    controller.reset();
    first.reset();
    second.reset();
}

TEST_F(DacpBrowserControllerTest, TheActiveRemoteAndPeerAreGivenToClientsMadeLaterAndAgainAfterARemoval)
{
    controller->setActiveRemote(DacpId(5), "123", "192.168.1.9");
    const auto description
        = describe("iTunes_Ctrl_5", "sender.local.", { { 4, { "10.0.0.5" } }, { 7, { "192.168.1.9" } } });

    // Two rounds show that a removal keeps the remembered values: the client made anew receives
    // them again.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        resolve(description);
        auto* client = clientOf(DacpId(5));
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->getActiveRemote(), "123");
        ASSERT_TRUE(client->pickAddress());
        EXPECT_EQ(client->getHost(), "192.168.1.9");

        remove(description);
        ASSERT_EQ(clientOf(DacpId(5)), nullptr);
    }
}

struct IgnoredActiveRemoteCase
{
    const char* name;
    DacpId dacpId;
    std::string value;
    friend void PrintTo(const IgnoredActiveRemoteCase& c, std::ostream* os) { *os << c.name; }
};

class IgnoredActiveRemote : public DacpBrowserControllerTest,
                            public testing::WithParamInterface<IgnoredActiveRemoteCase>
{
};

TEST_P(IgnoredActiveRemote, ChangesNeitherTheClientNorWhatIsRemembered)
{
    // A valid value first, so the ignored call below has something it could overwrite.
    controller->setActiveRemote(DacpId(5), "999");
    resolve(describe("iTunes_Ctrl_5"));

    // The remove and re-resolve below check that the remembered entry was not changed either, not
    // just the live client.
    controller->setActiveRemote(GetParam().dacpId, GetParam().value);
    EXPECT_EQ(clientOf(DacpId(5))->getActiveRemote(), "999");

    remove(describe("iTunes_Ctrl_5"));
    resolve(describe("iTunes_Ctrl_5"));
    EXPECT_EQ(clientOf(DacpId(5))->getActiveRemote(), "999");
}

// Rejected values: empty, not all digits, or containing a line break, and any value for the zero
// DACP-ID.
INSTANTIATE_TEST_SUITE_P(Table, IgnoredActiveRemote,
                         testing::Values(IgnoredActiveRemoteCase { "Empty", DacpId(5), "" },
                                         IgnoredActiveRemoteCase { "NotDigits", DacpId(5), "12a" },
                                         IgnoredActiveRemoteCase { "WithALineBreak", DacpId(5), "1\r\nX: 2" },
                                         IgnoredActiveRemoteCase { "DacpIdZero", DacpId(), "123" }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DacpBrowserControllerTest, TheOldestRememberedActiveRemoteGoesFirst)
{
    // One more sender than the limit: remembering the last pushes out the oldest, so with a limit
    // of N, ids 2 to N+1 remain.
    for (std::uint64_t id = 1; id <= DacpBrowserController::maxRememberedSenders + 1; ++id)
        controller->setActiveRemote(DacpId(id), std::to_string(id));

    resolve(describe("iTunes_Ctrl_1"));
    resolve(describe("iTunes_Ctrl_2"));

    // Sender 1's entry was dropped, so its client gets an empty Active-Remote, while sender 2
    // keeps its own.
    EXPECT_EQ(clientOf(DacpId(1))->getActiveRemote(), "");
    EXPECT_EQ(clientOf(DacpId(2))->getActiveRemote(), "2");
}

TEST_F(DacpBrowserControllerTest, WithClientRunsNoEmptyAction)
{
    resolve(describe("iTunes_Ctrl_1"));
    // An empty std::function is not called and yields false even though the client exists.
    EXPECT_FALSE(controller->withClient(DacpId(1), {}));
    EXPECT_TRUE(controller->withClient(DacpId(1), [](DacpClient&) {}));
}

TEST_F(DacpBrowserControllerTest, AStepPostedBeforeTheControllerWentDoesNothing)
{
    // Posted while the controller lives, but run after its last owner released it.
    controller->onServiceResolvedAsync(describe("iTunes_Ctrl_1"), 4);
    controller.reset();
    settle();

    // The resolve is logged once, yet no client is added after the controller is gone.
    EXPECT_EQ(log.count("DACP Service resolved"), 1u);
    EXPECT_EQ(log.count("Added DacpClient"), 0u);
}

TEST_F(DacpBrowserControllerTest, ServiceTextReachesTheLogEscaped)
{
    resolve(describe("iTunes_Ctrl_1\nforged line"));

    // The newline is written as \x0A, so it cannot begin a log line of its own.
    EXPECT_EQ(log.count("name: iTunes_Ctrl_1\\x0Aforged line,"), 1u);
    EXPECT_EQ(log.count("\nforged line"), 0u);
}
} // namespace

// test-labels: unit asan tsan
#include "discovery/RecordingBrowser.h"

#include "support/ScriptedDnsSdBackend.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

namespace
{
using dnssd::BrowseAnswer;
using dnssd::Protocol;
using tandrel::test::RecordingBrowser;
using tandrel::test::ScriptedDnsSdBackend;
using Kind = ScriptedDnsSdBackend::Kind;
using Lines = std::vector<std::string>;

// Every scripted browse answer and the browser under test use this type.
const std::string type = "_dacp._tcp";
// Every resolve answer names this host, and address answers are delivered for it.
const std::string host = "sender.local.";

// For example, "A" becomes "A._dacp._tcp.local.", the full name the recorded lines show.
std::string fullname(const std::string& name)
{
    return name + "._dacp._tcp.local.";
}

using Step = std::function<void(ScriptedDnsSdBackend&)>;

// Builds a step that, when run, feeds the backend one browse answer: flags 0, domain "local.", and
// the given interface and protocol. Steps only queue answers; delivery happens on the backend's
// side, so tests wait with waitUntilDelivered.
Step browseAnswer(BrowseAnswer::Event event, const std::string& name, uint32_t interfaceIndex, Protocol protocol)
{
    return [=](ScriptedDnsSdBackend& backend) {
        backend.answerBrowse(type, { event, 0, interfaceIndex, protocol, name, "_dacp._tcp.", "local." });
    };
}

Step added(const std::string& name, uint32_t interfaceIndex, Protocol protocol = Protocol::ipv4)
{
    return browseAnswer(BrowseAnswer::Event::added, name, interfaceIndex, protocol);
}

Step removed(const std::string& name, uint32_t interfaceIndex, Protocol protocol = Protocol::ipv4)
{
    return browseAnswer(BrowseAnswer::Event::removed, name, interfaceIndex, protocol);
}

// Only the event is set; every other field keeps its default.
Step allForNow()
{
    return [](ScriptedDnsSdBackend& backend) {
        BrowseAnswer answer;
        answer.event = BrowseAnswer::Event::allForNow;
        backend.answerBrowse(type, answer);
    };
}

// An answer that carries only an error code, which the browser records as an error line.
Step browseError(int code)
{
    return [=](ScriptedDnsSdBackend& backend) {
        BrowseAnswer answer;
        answer.error = code;
        backend.answerBrowse(type, answer);
    };
}

// Resolves to host port 3689 with TXT ver=1, which yields lines such as "resolved 4
// sender.local.:3689"; a non-zero error makes the answer an error instead.
Step resolved(const std::string& name, uint32_t interfaceIndex, int error = 0)
{
    return [=](ScriptedDnsSdBackend& backend) {
        backend.answerResolve(name, { error, interfaceIndex, host, 3689, dnssd::makeTxtRecord({ { "ver", "1" } }) });
    };
}

// With isAdded false the answer reports an address going away; the "an address that has gone" row
// shows that one never seen produces no line.
Step address(uint32_t interfaceIndex, const std::string& text, bool isAdded = true)
{
    return [=](ScriptedDnsSdBackend& backend) {
        backend.answerAddress(host, { 0, isAdded, interfaceIndex, tandrel::test::socketAddress(text) });
    };
}

Step lookupEnds(uint32_t interfaceIndex)
{
    return [=](ScriptedDnsSdBackend& backend) {
        dnssd::AddressAnswer answer;
        answer.error = dnssd::kTimeout;
        answer.interfaceIndex = interfaceIndex;
        backend.answerAddress(host, answer);
    };
}

// The backend loses the service and tells the browser, which records one ServiceNotRunning error.
Step serviceLost()
{
    return [](ScriptedDnsSdBackend& backend) { backend.loseService(); };
}

Step serviceBack()
{
    return [](ScriptedDnsSdBackend& backend) { backend.restoreService(); };
}

// The service refuses new operations, but the browser is not yet told of the loss.
Step serviceGoneUntold()
{
    return [](ScriptedDnsSdBackend& backend) { backend.loseServiceUntold(); };
}

struct SequenceCase
{
    std::string name;
    std::vector<Step> steps;
    Lines expected;
};

void PrintTo(const SequenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrowseSequence : public ::testing::TestWithParam<SequenceCase>
{
};

// Browse is started before any step, so every scripted answer has an operation to reach.
TEST_P(BrowseSequence, ReportsEachStep)
{
    ScriptedDnsSdBackend backend;
    RecordingBrowser browser(backend);
    ASSERT_FALSE(browser.browse(type).hasError());

    for (const auto& step : GetParam().steps)
        step(backend);

    // ASSERT so the lines are compared only after every queued answer has been delivered.
    ASSERT_TRUE(backend.waitUntilDelivered());
    EXPECT_EQ(browser.lines(), GetParam().expected);
}

const std::string resolvedLine4 = "resolved 4 sender.local.:3689";
const std::string resolvedLine5 = "resolved 5 sender.local.:3689";

// In the numbers in brackets, "same address twice" reports (1) both times, so a repeated address
// does not raise the count, while the second distinct address on interface 5 shows (2). In
// "service lost and back", A is re-added silently after the restore, but B, never re-added by the
// time allForNow comes, is reported removed.
INSTANTIATE_TEST_SUITE_P(
    Table, BrowseSequence,
    ::testing::Values(
        SequenceCase { "one interface",
                       { added("A", 4), resolved("A", 4), address(4, "10.0.0.1"), removed("A", 4) },
                       { "added " + fullname("A"), resolvedLine4, "address+ 4 10.0.0.1 (1)",
                         "removed " + fullname("A") + " interfaces=0" } },
        SequenceCase { "two interfaces, two protocols",
                       { added("A", 4, Protocol::ipv4), added("A", 4, Protocol::ipv6), added("A", 5, Protocol::ipv4),
                         added("A", 5, Protocol::ipv6), resolved("A", 4), resolved("A", 5), address(4, "10.0.0.1"),
                         address(5, "fe80::1"), address(5, "10.0.1.1"),
                         // Still there over IPv6 on 5: nothing to report.
                         removed("A", 5, Protocol::ipv4),
                         // Gone from 5, present on 4: its addresses of 5 go.
                         removed("A", 5, Protocol::ipv6), removed("A", 4, Protocol::ipv6),
                         // Gone from its last interface: removed, without address reports.
                         removed("A", 4, Protocol::ipv4) },
                       { "added " + fullname("A"), resolvedLine4, resolvedLine5, "address+ 4 10.0.0.1 (1)",
                         "address+ 5 fe80::1 (1)", "address+ 5 10.0.1.1 (2)", "address- 5 10.0.1.1",
                         "address- 5 fe80::1", "removed " + fullname("A") + " interfaces=0" } },
        SequenceCase { "same address twice",
                       { added("A", 4), resolved("A", 4), address(4, "10.0.0.1"), address(4, "10.0.0.1") },
                       { "added " + fullname("A"), resolvedLine4, "address+ 4 10.0.0.1 (1)",
                         "address+ 4 10.0.0.1 (1)" } },
        SequenceCase { "an address that has gone is not added",
                       { added("A", 4), resolved("A", 4), address(4, "10.0.0.1", false) },
                       { "added " + fullname("A"), resolvedLine4 } },
        SequenceCase { "ended lookup starts again with the next resolve",
                       { added("A", 4), resolved("A", 4), lookupEnds(4), address(4, "10.0.0.1"), resolved("A", 4),
                         address(4, "10.0.0.2") },
                       { "added " + fullname("A"), resolvedLine4, resolvedLine4, "address+ 4 10.0.0.2 (1)" } },
        SequenceCase { "removal of an unknown service", { removed("B", 4) },
                       { "error service with fullname \"" + fullname("B") + "\" not found" } },
        SequenceCase { "removal on an unknown interface or protocol",
                       { added("A", 4), removed("A", 7), removed("A", 4, Protocol::ipv6), resolved("A", 4) },
                       { "added " + fullname("A"), "error interface with index \"7\" not found",
                         "error interface with index \"4\" not found", resolvedLine4 } },
        SequenceCase { "answers with error codes",
                       { browseError(dnssd::kUnknown), added("A", 4), resolved("A", 4, dnssd::kTimeout) },
                       { "error DNSServiceError: (kDNSServiceErr_Unknown)", "added " + fullname("A"),
                         "error DNSServiceError: (kDNSServiceErr_Timeout)" } },
        SequenceCase {
            "service lost and back",
            { added("A", 4), added("B", 4), resolved("A", 4), serviceLost(),
              // Answers of operations that ended with the service reach nobody.
              address(4, "10.0.0.1"), serviceBack(), added("A", 4), resolved("A", 4), allForNow() },
            { "added " + fullname("A"), "added " + fullname("B"), resolvedLine4,
              "error DNSServiceError: (kDNSServiceErr_ServiceNotRunning (background daemon not running))",
              resolvedLine4, "removed " + fullname("B") + " interfaces=0" } },
        SequenceCase {
            "service gone while operations start",
            { added("A", 4),
              // The address lookup and the resolve on 5 are refused before the loss is told:
              // the loss is reported once.
              serviceGoneUntold(), resolved("A", 4), added("A", 5), serviceLost(), serviceBack(), added("A", 4),
              resolved("A", 4), address(4, "10.0.0.1") },
            { "added " + fullname("A"), resolvedLine4,
              "error DNSServiceError: (kDNSServiceErr_ServiceNotRunning (background daemon not running))",
              resolvedLine4, "address+ 4 10.0.0.1 (1)" } }));

// A on interface 4 over two protocols and on 5 over one needs two resolves. Removing IPv4 on 4
// keeps its resolve, because IPv6 still holds it; removing IPv6 too ends it.
TEST(BonjourBrowser, OneResolvePerInterfaceWhateverTheProtocols)
{
    ScriptedDnsSdBackend backend;
    RecordingBrowser browser(backend);
    ASSERT_FALSE(browser.browse(type).hasError());

    added("A", 4, Protocol::ipv4)(backend);
    added("A", 4, Protocol::ipv6)(backend);
    added("A", 5, Protocol::ipv6)(backend);
    ASSERT_TRUE(backend.waitUntilDelivered());

    EXPECT_EQ(backend.countAlive(Kind::resolve), 2u);

    removed("A", 4, Protocol::ipv4)(backend);
    ASSERT_TRUE(backend.waitUntilDelivered());
    EXPECT_EQ(backend.countAlive(Kind::resolve), 2u);

    removed("A", 4, Protocol::ipv6)(backend);
    ASSERT_TRUE(backend.waitUntilDelivered());
    EXPECT_EQ(backend.countAlive(Kind::resolve), 1u);
}

// The refusal carries code 0 and only a message, so the first browse stays the only live one.
TEST(BonjourBrowser, SecondBrowseOfATypeIsRefusedAndTheFirstGoesOn)
{
    ScriptedDnsSdBackend backend;
    RecordingBrowser browser(backend);

    ASSERT_FALSE(browser.browse(type).hasError());
    const auto second = browser.browse(type);

    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.text(), "already browsing for service \"_dacp._tcp\"");
    EXPECT_EQ(backend.countAlive(Kind::browse), 1u);
}

// Both calls fail the same way, so the failed connection leaves nothing behind that would change
// the second result.
TEST(BonjourBrowser, WithoutConnectionBrowseReportsServiceNotRunning)
{
    ScriptedDnsSdBackend backend;
    backend.createConnectionResult = dnssd::kServiceNotRunning;
    RecordingBrowser browser(backend);

    EXPECT_EQ(browser.browse(type).code, dnssd::kServiceNotRunning);
    EXPECT_EQ(browser.browse(type).code, dnssd::kServiceNotRunning);
}

// A start that fails is not kept as browsing, so the same type can be asked for again.
TEST(BonjourBrowser, BrowseThatFailsToStartIsNotKept)
{
    ScriptedDnsSdBackend backend;
    RecordingBrowser browser(backend);

    backend.startResult = dnssd::kBadParam;
    EXPECT_EQ(browser.browse(type).code, dnssd::kBadParam);

    backend.startResult = dnssd::kNoError;
    EXPECT_FALSE(browser.browse(type).hasError());
}

// A type asked for while the service is away returns kServiceNotRunning but is kept: asking again
// says it is already browsing, and when the service returns both types are browsed. The only
// recorded line is the loss itself.
TEST(BonjourBrowser, TypeAskedForWhileTheServiceIsAwayIsBrowsedWhenItIsBack)
{
    ScriptedDnsSdBackend backend;
    RecordingBrowser browser(backend);
    ASSERT_FALSE(browser.browse(type).hasError());

    backend.loseService();
    ASSERT_TRUE(backend.waitUntilDelivered());
    EXPECT_EQ(backend.countAlive(Kind::browse), 0u);

    EXPECT_EQ(browser.browse("_raop._tcp").code, dnssd::kServiceNotRunning);
    EXPECT_EQ(browser.browse("_raop._tcp").text(), "already browsing for service \"_raop._tcp\"");

    backend.restoreService();
    ASSERT_TRUE(backend.waitUntilDelivered());
    EXPECT_EQ(backend.countAlive(Kind::browse), 2u);
    EXPECT_EQ(browser.lines().size(), 1u) << "the loss is reported once";
}

class ThrowingBrowser : public RecordingBrowser
{
public:
    using RecordingBrowser::RecordingBrowser;

    // Throws only for the instance named "bad"; every other instance is recorded as usual.
    void onServiceAddedAsync(const dnssd::ServiceDescription& description) override
    {
        if (description.name == "bad")
            throw std::runtime_error("boom");

        RecordingBrowser::onServiceAddedAsync(description);
    }
};

// The exception becomes an "Exception in browser" error line, and the next answer is still
// delivered.
TEST(BonjourBrowser, HookThatThrowsIsReportedAndBrowsingGoesOn)
{
    ScriptedDnsSdBackend backend;
    ThrowingBrowser browser(backend);
    ASSERT_FALSE(browser.browse(type).hasError());

    added("bad", 4)(backend);
    added("A", 4)(backend);
    ASSERT_TRUE(backend.waitUntilDelivered());

    EXPECT_EQ(browser.lines(), (Lines { "error Exception in browser: boom", "added " + fullname("A") }));
}

TEST(BonjourBrowser, NoHookRunsAfterStop)
{
    ScriptedDnsSdBackend backend;
    RecordingBrowser browser(backend);
    ASSERT_FALSE(browser.browse(type).hasError());

    browser.stop();
    added("A", 4)(backend);

    // After stop the answer is never delivered, so the 100 ms wait fails and no hook has run.
    EXPECT_FALSE(backend.waitUntilDelivered(std::chrono::milliseconds(100)));
    EXPECT_TRUE(browser.lines().empty());
}
} // namespace

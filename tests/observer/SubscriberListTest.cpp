// test-labels: unit asan

#include "observer/SubscriberList.h"
#include "observer/tlk/SubscriberList.h"

#include "support/ScenarioTable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using tandrel::test::Scenario;
using tandrel::test::ScenarioTest;
using tandrel::test::scenarioName;
using Log = tandrel::test::EventLog;

// Each scenario logs one line per callback ("round:observer") plus any state lines it adds.
TEST_P(ScenarioTest, RunsAsExpected)
{
    // Each scenario returns its log, which must match the expected lines exactly and in order.
    EXPECT_EQ(GetParam().run(), GetParam().expected);
}

// ---------------------------------------------------------------------------------------
// SubscriberList

struct Probe
{
    std::string name;
    Log& log;
    ScopedSubscription subscription;
    std::function<void(const std::string& round)> onCall; // runs after the call is logged

    void notify(const std::string& round)
    {
        log.push_back(round + ":" + name);
        if (onCall)
            onCall(round);
    }
};

// Member order matters: probes are destroyed first, releasing their subscriptions while the list
// is still alive, and log outlives both. Probes sit behind unique_ptr in a name-keyed map, so
// erasing a name destroys that probe together with its subscription.
struct World
{
    Log log;
    SubscriberList<Probe> list;
    std::map<std::string, std::unique_ptr<Probe>> probes;

    explicit World(std::initializer_list<const char*> names)
    {
        for (auto* n : names)
            subscribe(make(n));
    }

    // Replaces any probe of the same name. Destroying the old one releases its subscription. The
    // new probe starts unsubscribed.
    Probe& make(const std::string& n)
    {
        auto& slot = probes[n];
        slot = std::make_unique<Probe>(Probe { n, log, {}, {} });
        return *slot;
    }

    // std::map::at throws on an unknown name instead of silently creating an empty entry.
    Probe& operator[](const std::string& n) { return *probes.at(n); }

    // Assigning over a live handle releases it first, as the move-assignment scenario shows.
    void subscribe(Probe& p) { p.subscription = list.add(&p); }

    void notify(const std::string& round)
    {
        list.call([&round](Probe& p) { p.notify(round); });
    }

    /** The owner's side of the release protocol: every observer's handle is released. */
    void releaseAll()
    {
        // Each probe resets its own handle from inside a call, the way an owner would before going
        // away.
        list.call([](Probe& p) { p.subscription.reset(); });
    }
};

/** The action runs on the first call only, so nested notifications terminate. */
std::function<void(const std::string&)> once(std::function<void()> action)
{
    // The flag is shared so that every copy of the returned function sees it. std::exchange
    // returns the old value, so the action runs only while it was still false, which is on the
    // first call alone.
    auto done = std::make_shared<bool>(false);
    return [done, action = std::move(action)](const std::string&) {
        if (! std::exchange(*done, true))
            action();
    };
}

INSTANTIATE_TEST_SUITE_P(
    SubscriberList, ScenarioTest,
    testing::Values(
        Scenario { "AddingTwiceGivesAnEmptySecondHandle",
                   [] {
                       World w { "a" };
                       // A second add of the same observer yields an empty handle. Resetting it
                       // leaves a subscribed, and after a's own handle is released, round 2 logs
                       // nothing.
                       auto second = w.list.add(&w["a"]);
                       w.log.push_back(second.isEmpty() ? "second empty" : "second live");
                       second.reset();
                       w.notify("1");
                       w["a"].subscription.reset();
                       w.notify("2");
                       return w.log;
                   },
                   { "second empty", "1:a" } },
        Scenario { "NullIsNotAdded",
                   [] {
                       World w { "a" };
                       // Adding null yields an empty handle and leaves the list as it was.
                       w.log.push_back(w.list.add(nullptr).isEmpty() ? "null empty" : "null live");
                       w.notify("1");
                       return w.log;
                   },
                   { "null empty", "1:a" } },
        Scenario { "SelfReleaseInsideCallback",
                   [] {
                       World w { "a", "b" };
                       // a is still logged in round 1 because logging comes before onCall. From
                       // round 2 on, a is gone.
                       w["a"].onCall = [&w](const std::string&) { w["a"].subscription.reset(); };
                       w.notify("1");
                       w.notify("2");
                       return w.log;
                   },
                   { "1:a", "1:b", "2:b" } },
        Scenario { "ReleaseOfLaterObserverSkipsIt",
                   [] {
                       World w { "a", "b", "c" };
                       // Releasing b before its turn skips it already in round 1.
                       w["a"].onCall = once([&w] { w["b"].subscription.reset(); });
                       w.notify("1");
                       w.notify("2");
                       return w.log;
                   },
                   { "1:a", "1:c", "2:a", "2:c" } },
        Scenario { "ReleaseOfEarlierObserverTakesEffectAfterTheCall",
                   [] {
                       World w { "a", "b", "c" };
                       // a has already been called in round 1, so its release shows only from
                       // round 2.
                       w["b"].onCall = once([&w] { w["a"].subscription.reset(); });
                       w.notify("1");
                       w.notify("2");
                       return w.log;
                   },
                   { "1:a", "1:b", "1:c", "2:b", "2:c" } },
        Scenario { "NestedCallLeavesRemovalsToTheOuterCall",
                   [] {
                       World w { "a", "b", "c" };
                       // The inner call skips a, which is already released. c is released only
                       // after the inner call, so inner logs c, while the outer round then skips
                       // it. Round 2 leaves only b.
                       w["b"].onCall = once([&w] {
                           w["a"].subscription.reset();
                           w.notify("inner");
                           w["c"].subscription.reset();
                       });
                       w.notify("1");
                       w.notify("2");
                       return w.log;
                   },
                   { "1:a", "1:b", "inner:b", "inner:c", "2:b" } },
        Scenario { "AddDuringCallIsCalledFromTheNextCall",
                   [] {
                       World w { "a", "b" };
                       // d, added during round 1, is not called until round 2, where it comes
                       // after a and b.
                       w["a"].onCall = once([&w] { w.subscribe(w.make("d")); });
                       w.notify("1");
                       w.notify("2");
                       return w.log;
                   },
                   { "1:a", "1:b", "2:a", "2:b", "2:d" } },
        Scenario { "ObserverDestroyedByAnEarlierCallback",
                   [] {
                       World w { "a", "b", "c" };
                       // Erasing b destroys the probe and its subscription, so b is never called,
                       // even in the round that destroyed it.
                       w["a"].onCall = once([&w] { w.probes.erase("b"); });
                       w.notify("1");
                       w.notify("2");
                       return w.log;
                   },
                   { "1:a", "1:c", "2:a", "2:c" } },
        Scenario { "ResubscribeInsideCallbackKeepsTheNewSubscription",
                   [] {
                       World w { "a", "b" };
                       // a releases itself and subscribes again within one callback. The new
                       // handle stays live, and round 2 still calls a before b.
                       w["a"].onCall = once([&w] {
                           w["a"].subscription.reset();
                           w.subscribe(w["a"]);
                       });
                       w.notify("1");
                       w.notify("2");
                       w.log.push_back(w["a"].subscription.isEmpty() ? "a empty" : "a live");
                       w["a"].subscription.reset();
                       w.notify("3");
                       return w.log;
                   },
                   { "1:a", "1:b", "2:a", "2:b", "a live", "3:b" } },
        Scenario { "MoveAssignmentOverALiveHandleReleasesItFirst",
                   [] {
                       World w { "a", "b" };
                       // a's own handle is released before it takes over b's. The moved-from
                       // handle is empty, and resetting a's handle afterwards removes b.
                       w["a"].subscription = std::move(w["b"].subscription);
                       w.log.push_back(w["b"].subscription.isEmpty() ? "b empty" : "b live");
                       w.notify("1");
                       w["a"].subscription.reset();
                       w.notify("2");
                       return w.log;
                   },
                   { "b empty", "1:b" } },
        Scenario { "SelfMoveAssignmentReleasesNothing",
                   [] {
                       World w { "a" };
                       auto& handle = w["a"].subscription;
                       // Moving a handle into itself leaves a subscribed.
                       handle = std::move(handle);
                       w.notify("1");
                       return w.log;
                   },
                   { "1:a" } },
        Scenario { "AssigningAnEmptyHandleReleases",
                   [] {
                       World w { "a", "b" };
                       // Assigning an empty handle releases a, leaving only b.
                       w["a"].subscription = ScopedSubscription {};
                       w.notify("1");
                       return w.log;
                   },
                   { "1:b" } },
        Scenario { "OwnerReleasesEveryObserverBeforeItGoes",
                   [] {
                       Log log;
                       Probe a { "a", log, {}, {} };
                       {
                           SubscriberList<Probe> list;
                           a.subscription = list.add(&a);
                           // The list releases every handle before it is destroyed, so a's handle
                           // is already empty when a is destroyed.
                           list.call([](Probe& p) { p.subscription.reset(); });
                       }
                       log.push_back(a.subscription.isEmpty() ? "a empty" : "a live");
                       return log; // a's destruction afterwards calls nothing
                   },
                   { "a empty" } },
        Scenario { "ObserverGoesBeforeTheOwner",
                   [] {
                       World w { "a", "b" };
                       // Destroying a releases it, so round 1 calls only b. releaseAll then resets
                       // b, and round 2 calls no one.
                       w.probes.erase("a");
                       w.notify("1");
                       w.releaseAll();
                       w.notify("2");
                       return w.log;
                   },
                   { "1:b" } }),
    scenarioName);

// ---------------------------------------------------------------------------------------
// tlk::SubscriberList

struct Counted
{
    std::string name;
};

using CountedList = tlk::SubscriberList<Counted>;

// Renders each entry as the name followed by "x" and its count, joined by spaces, or "none" when
// empty. For example, a added twice and b once gives "ax2 bx1".
std::string describe(const CountedList::Storage& entries)
{
    std::string text;
    for (const auto& e : entries)
        text += (text.empty() ? "" : " ") + e.subscriber->name + "x" + std::to_string(e.count);
    return text.empty() ? "none" : text;
}

INSTANTIATE_TEST_SUITE_P(
    CountedSubscriberList, ScenarioTest,
    testing::Values(
        Scenario { "CountsRepeatedSubscriptions",
                   [] {
                       Counted a { "a" }, b { "b" };
                       CountedList list;
                       Log log;
                       auto a1 = list.add(&a);
                       auto b1 = list.add(&b);
                       // A repeated add of a raises its count instead of adding an entry, and a
                       // keeps its first position.
                       auto a2 = list.add(&a);
                       log.push_back(describe(list.getSubscribers()));
                       // Resetting one of a's two handles lowers its count to 1. Resetting the
                       // other removes the entry.
                       a1.reset();
                       log.push_back(describe(list.getSubscribers()));
                       a2.reset();
                       log.push_back(describe(list.getSubscribers()));
                       return log;
                   },
                   { "ax2 bx1", "ax1 bx1", "bx1" } },
        Scenario { "NullGivesAnEmptyHandle",
                   [] {
                       CountedList list;
                       auto handle = list.add(nullptr);
                       return Log { handle.isEmpty() ? "empty" : "live", describe(list.getSubscribers()) };
                   },
                   { "empty", "none" } },
        Scenario { "ReleaseKeepsTheOrderOfTheOthers",
                   [] {
                       Counted a { "a" }, b { "b" }, c { "c" };
                       CountedList list;
                       auto ha = list.add(&a);
                       auto hb = list.add(&b);
                       auto hc = list.add(&c);
                       // Removing the middle entry leaves a and c in their original order.
                       hb.reset();
                       return Log { describe(list.getSubscribers()) };
                   },
                   { "ax1 cx1" } },
        Scenario { "HandleReleasedAfterTheListIsGone",
                   [] {
                       Counted a { "a" };
                       // The handles outlive the list, so releasing them after the list is gone
                       // must not touch it.
                       ScopedSubscription first, second;
                       {
                           CountedList list;
                           first = list.add(&a);
                           second = list.add(&a);
                       }
                       first.reset();
                       second.reset();
                       return Log { "released" };
                   },
                   { "released" } },
        Scenario { "ReleaseDuringAWalkSkipsTheReleased",
                   [] {
                       Counted a { "a" }, b { "b" }, c { "c" };
                       CountedList list;
                       std::map<std::string, ScopedSubscription> handles;
                       handles["a"] = list.add(&a);
                       handles["b"] = list.add(&b);
                       handles["c"] = list.add(&c);
                       Log log;
                       // Erasing b's handle mid-walk releases b. The walk then skips it, and the
                       // storage afterwards no longer holds it.
                       list.forEach([&](Counted& s) {
                           log.push_back(s.name);
                           if (s.name == "a")
                               handles.erase("b");
                       });
                       log.push_back(describe(list.getSubscribers()));
                       return log;
                   },
                   { "a", "c", "ax1 cx1" } },
        Scenario { "AttachDuringAWalkIsNotVisited",
                   [] {
                       Counted a { "a" }, b { "b" }, d { "d" };
                       CountedList list;
                       std::vector<ScopedSubscription> handles;
                       handles.push_back(list.add(&a));
                       handles.push_back(list.add(&b));
                       Log log;
                       list.forEach([&](Counted& s) {
                           log.push_back(s.name);
                           // d is added 64 times on each of the two visits, so it ends as a single
                           // entry with count 128. The storage grows during the walk, yet the walk
                           // still visits only a and b.
                           for (int i = 0; i < 64; ++i) // grows the storage past its capacity
                               handles.push_back(list.add(&d));
                       });
                       log.push_back(describe(list.getSubscribers()));
                       return log;
                   },
                   { "a", "b", "ax1 bx1 dx128" } }),
    scenarioName);
} // namespace

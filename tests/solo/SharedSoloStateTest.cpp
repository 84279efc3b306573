// test-labels: unit asan

#include "solo/SharedSoloState.h"

#include "support/ScenarioTable.h"

#include <gtest/gtest.h>

#include <functional>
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

// Records every soloActiveStateChanged call into the shared log as "name:on" or "name:off", then
// runs onChange if one is set. This lets a scenario act from inside a notification.
struct Member final : SharedSoloState::Subscriber
{
    Member(std::string n, Log& l) : name(std::move(n)), log(l) {}

    void soloActiveStateChanged(bool active) override
    {
        log.push_back(name + (active ? ":on" : ":off"));
        if (onChange)
            onChange(active);
    }

    std::string name;
    // Held by reference, so a Member must not outlive the log it writes to.
    Log& log;
    std::function<void(bool)> onChange;
};

/** A state and its members; members go before the state, as sessions go before their
    server's solo state. */
struct World
{
    Log log;
    SharedSoloState state;
    // Declared after log and state, so members are destroyed first and can detach from a state
    // that still exists.
    std::map<std::string, std::unique_ptr<Member>> members;

    World(std::initializer_list<const char*> names, bool exclusive)
    {
        state.setExclusive(exclusive);
        for (auto* n : names)
            join(n);
        // Clears the ":off" that each join reports, so every scenario starts with an empty log.
        log.clear();
    }

    // Replaces any member of the same name. attach reports the current state at once, as "b:off"
    // in AttachReportsOff shows.
    Member& join(const std::string& n)
    {
        auto& m = members[n];
        m = std::make_unique<Member>(n, log);
        m->attach(&state);
        return *m;
    }

    Member& operator[](const std::string& n) { return *members.at(n); }

    void solo(const std::string& n, bool active)
    {
        (*this)[n].setSoloActive(active);
        // The count is logged after the call returns, so it follows every notification that call
        // caused.
        count();
    }

    void count() { log.push_back("count " + std::to_string(state.getSoloCount())); }
};

TEST_P(ScenarioTest, RunsAsExpected)
{
    EXPECT_EQ(GetParam().run(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    SharedSoloState, ScenarioTest,
    testing::Values(
        Scenario { "AttachReportsOff",
                   [] {
                       World w { { "a" }, true };
                       w.join("b");
                       w.count();
                       return w.log;
                   },
                   { "b:off", "count 0" } },
        Scenario { "ExclusiveSecondSoloSwitchesTheFirstOff",
                   [] {
                       // In exclusive mode, soloing b switches a off and the count stays 1. b's
                       // ":on" is logged before a's ":off".
                       World w { { "a", "b", "c" }, true };
                       w.solo("a", true);
                       w.solo("b", true);
                       return w.log;
                   },
                   { "a:on", "count 1", "b:on", "a:off", "count 1" } },
        Scenario { "NonExclusiveSolosAddUp",
                   [] {
                       World w { { "a", "b", "c" }, false };
                       w.solo("a", true);
                       w.solo("b", true);
                       w.solo("a", false);
                       return w.log;
                   },
                   { "a:on", "count 1", "b:on", "count 2", "a:off", "count 1" } },
        Scenario { "ExclusiveSwitchedOnKeepsSolosUntilTheNextSolo",
                   [] {
                       World w { { "a", "b" }, false };
                       w.solo("a", true);
                       w.solo("b", true);
                       // Turning exclusive on returns true and keeps both solos (count 2). The
                       // next solo, of a, reports nothing for a but switches b off, leaving a
                       // count of 1.
                       w.log.push_back(w.state.setExclusive(true) ? "changed" : "unchanged");
                       w.count();
                       w.solo("a", true); // already soloed: reports nothing for a
                       return w.log;
                   },
                   { "a:on", "count 1", "b:on", "count 2", "changed", "count 2", "b:off", "count 1" } },
        Scenario { "ExclusiveSwitchedOffKeepsSolos",
                   [] {
                       World w { { "a", "b" }, true };
                       w.solo("a", true);
                       w.log.push_back(w.state.setExclusive(false) ? "changed" : "unchanged");
                       // setExclusive returns false when the value does not change.
                       w.log.push_back(w.state.setExclusive(false) ? "changed" : "unchanged");
                       w.solo("b", true);
                       return w.log;
                   },
                   { "a:on", "count 1", "changed", "unchanged", "b:on", "count 2" } },
        Scenario { "UnsoloOfAnUnsoloedMemberReportsNothing",
                   [] {
                       World w { { "a", "b" }, true };
                       w.solo("b", true);
                       // Unsoloing a member that is not soloed sends no notification, and the
                       // count stays 1.
                       w.solo("a", false);
                       return w.log;
                   },
                   { "b:on", "count 1", "count 1" } },
        Scenario { "DestroyedSoloedMemberLeavesSilently",
                   [] {
                       World w { { "a", "b" }, true };
                       w.solo("a", true);
                       // Destroying a soloed member sends no ":off" but still takes it out of the
                       // count.
                       w.members.erase("a");
                       w.count();
                       w.solo("b", true);
                       return w.log;
                   },
                   { "a:on", "count 1", "count 0", "b:on", "count 1" } },
        Scenario { "AttachToTheSameStateChangesNothing",
                   [] {
                       World w { { "a" }, true };
                       w.solo("a", true);
                       w["a"].attach(&w.state);
                       w.count();
                       return w.log;
                   },
                   { "a:on", "count 1", "count 1" } },
        Scenario { "ReattachToAnotherStateLeavesTheOldCount",
                   [] {
                       World w { { "a", "b" }, true };
                       SharedSoloState other;
                       w.solo("a", true);
                       // Moving to another state reports "a:off" and drops a's solo from the old
                       // state's count. Soloing again then counts only in the new state.
                       w["a"].attach(&other);
                       w.count();
                       w["a"].setSoloActive(true);
                       w.log.push_back("other " + std::to_string(other.getSoloCount()));
                       w.members.erase("a"); // leaves other before it goes
                       return w.log;
                   },
                   { "a:on", "count 1", "a:off", "count 0", "a:on", "other 1" } },
        Scenario { "WithoutAStateNothingHappens",
                   [] {
                       Log log;
                       Member loose("x", log);
                       // With no state attached, setSoloActive neither notifies nor changes
                       // isSoloActive.
                       loose.setSoloActive(true);
                       log.push_back(loose.isSoloActive() ? "on" : "off");
                       return log;
                   },
                   { "off" } },
        Scenario { "MemberDestroyedDuringTheExclusiveWalkIsSkipped",
                   [] {
                       World w { { "a", "b", "c" }, false };
                       w.solo("a", true);
                       w.solo("b", true);
                       w.state.setExclusive(true);
                       // a's ":off" notification erases b during the exclusive walk. b is skipped,
                       // so there is no "b:off", and only c stays soloed.
                       w["a"].onChange = [&w](bool) { w.members.erase("b"); };
                       w.solo("c", true);
                       return w.log;
                   },
                   { "a:on", "count 1", "b:on", "count 2", "c:on", "a:off", "count 1" } },
        Scenario { "MemberAttachedDuringTheExclusiveWalkIsNotWalked",
                   [] {
                       World w { { "a", "b" }, false };
                       w.solo("a", true);
                       w.state.setExclusive(true);
                       // d joins during the walk, and its attach reports "d:off", but the walk
                       // does not visit it.
                       w["a"].onChange = [&w](bool) { w.join("d"); };
                       w.solo("b", true);
                       return w.log;
                   },
                   { "a:on", "count 1", "b:on", "a:off", "d:off", "count 1" } }),
    scenarioName);
} // namespace

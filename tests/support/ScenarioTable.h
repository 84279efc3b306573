#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tandrel::test
{
using EventLog = std::vector<std::string>;

/** One row of a scenario table: `run` builds its own objects, plays the scenario and
    returns what happened, one line per event; the row passes when that equals `expected`.
    A test file instantiates the table with
    `TEST_P(ScenarioTest, RunsAsExpected) { EXPECT_EQ(GetParam().run(), GetParam().expected); }`
    and `INSTANTIATE_TEST_SUITE_P(Name, ScenarioTest, testing::Values(...), scenarioName)`. */
struct Scenario
{
    std::string name;
    std::function<EventLog()> run;
    EventLog expected;

    friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
};

class ScenarioTest : public testing::TestWithParam<Scenario>
{
};

/** Names each instantiated case after its scenario. */
inline std::string scenarioName(const testing::TestParamInfo<Scenario>& info)
{
    return info.param.name;
}
} // namespace tandrel::test

// test-labels: unit asan

#include "qsl-common-cpp/juce/gui/ComponentStack.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Log = std::vector<std::string>;

/** A page that writes its deletion into the test's log. */
class Page : public juce::Component
{
public:
    // The log is held by reference, so it must outlive every page; the test declares its Log
    // outside the stack's scope for that reason.
    Page(const std::string& name, Log& deletions) : juce::Component(name), log(deletions) {}
    // Each destruction appends "deleted <name>", so the order of entries in the log is the order
    // in which the stack destroyed its pages.
    ~Page() override { log.push_back("deleted " + getName().toStdString()); }

private:
    Log& log;
};

// Each value maps to exactly one call in the switch of the parameterised test; hideTop hides the
// current top page directly rather than going through the stack.
enum class Op
{
    push,
    pushNull,
    pop,
    popIfNotRoot,
    popToRoot,
    hideTop,
};

struct Step
{
    Op op;
    // Only push reads this name; the other operations ignore it.
    const char* page = "";
};

struct StackCase
{
    const char* name;
    std::vector<Step> steps;
    // The deletions expected after all steps have run but before the stack itself is destroyed.
    Log deletions;
    /** The stack's children from back to front, each with "+" when visible, "-" when not. */
    std::vector<std::string> children;

    // Makes gtest print the case's name, not a byte dump of the struct, when a case fails.
    friend void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }
};

// Builds the notation used by StackCase::children, e.g. a hidden root beneath a visible "a" gives
// {"root-", "a+"}.
std::vector<std::string> describeChildren(const juce::Component& stack)
{
    std::vector<std::string> out;
    for (auto* child : stack.getChildren())
        out.push_back(child->getName().toStdString() + (child->isVisible() ? "+" : "-"));
    return out;
}

class ComponentStackOperations : public testing::TestWithParam<StackCase>
{
};

TEST_P(ComponentStackOperations, LeaveTheExpectedPagesAndDeleteTheRest)
{
    Log deletions;
    {
        // The stack lives in an inner scope so that its destructor runs before the second check of
        // the log below.
        qsl::ComponentStack stack;
        stack.setBounds(0, 0, 300, 200);
        for (const auto& step : GetParam().steps)
        {
            switch (step.op)
            {
                case Op::push: stack.push(std::make_unique<Page>(step.page, deletions)); break;
                case Op::pushNull: stack.push(nullptr); break;
                case Op::pop: stack.pop(); break;
                case Op::popIfNotRoot: stack.popIfNotRoot(); break;
                case Op::popToRoot: stack.popToRoot(); break;
                // getTop() is used without a null check, so hideTop only appears in cases after at
                // least one push.
                case Op::hideTop: stack.getTop()->setVisible(false); break;
            }
        }
        EXPECT_EQ(deletions, GetParam().deletions);
        EXPECT_EQ(describeChildren(stack), GetParam().children);
        const auto& children = GetParam().children;
        // A non-empty stack's top must be its frontmost child, the last entry, and it must be
        // visible, hence the appended "+".
        if (children.empty())
            EXPECT_EQ(stack.getTop(), nullptr);
        else
            EXPECT_EQ(stack.getTop()->getName().toStdString() + "+", children.back());
        // Clearing here leaves only the deletions done by the stack's destructor for the
        // comparison after the scope ends.
        deletions.clear();
    }
    // The stack deletes what it still holds from the top down.
    Log expected;
    const auto& children = GetParam().children;
    // Children are listed back to front, so walking them in reverse gives top-down order, and
    // substr drops the trailing "+" or "-"; for {"root-", "b+"} the expected log is "deleted b"
    // then "deleted root".
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        expected.push_back("deleted " + it->substr(0, it->size() - 1));
    EXPECT_EQ(deletions, expected);
}

// The lambda names each instance after its case, e.g. popToRootOnOneShowsTheRoot: a hidden lone
// root is made visible again by popToRoot without being deleted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentStackOperations,
    testing::Values(
        StackCase { "emptyStack", {}, {}, {} },
        StackCase { "popOnEmptyDoesNothing", { { Op::pop }, { Op::popToRoot }, { Op::popIfNotRoot } }, {}, {} },
        StackCase { "nullIsNotPushed", { { Op::push, "root" }, { Op::pushNull } }, {}, { "root+" } },
        StackCase { "pushHidesThePageBeneath", { { Op::push, "root" }, { Op::push, "a" } }, {}, { "root-", "a+" } },
        StackCase { "popShowsThePageBeneath", { { Op::push, "root" }, { Op::push, "a" }, { Op::pop } }, { "deleted a" }, { "root+" } },
        StackCase { "popRemovesTheRootToo", { { Op::push, "root" }, { Op::pop } }, { "deleted root" }, {} },
        StackCase { "popIfNotRootKeepsTheRoot", { { Op::push, "root" }, { Op::popIfNotRoot } }, {}, { "root+" } },
        StackCase { "popIfNotRootAboveTheRoot", { { Op::push, "root" }, { Op::push, "a" }, { Op::popIfNotRoot } }, { "deleted a" }, { "root+" } },
        StackCase { "popToRootLowestFirst",
                    { { Op::push, "root" }, { Op::push, "a" }, { Op::push, "b" }, { Op::push, "c" }, { Op::popToRoot } },
                    { "deleted a", "deleted b", "deleted c" },
                    { "root+" } },
        StackCase { "popToRootOnOneShowsTheRoot", { { Op::push, "root" }, { Op::hideTop }, { Op::popToRoot } }, {}, { "root+" } },
        StackCase { "pushAfterPop",
                    { { Op::push, "root" }, { Op::push, "a" }, { Op::pop }, { Op::push, "b" } },
                    { "deleted a" },
                    { "root-", "b+" } }),
    [](const testing::TestParamInfo<StackCase>& info) { return std::string(info.param.name); });

// The hidden root is checked as well as the visible top, so a resize must reach every child, not
// only the one on show.
TEST(ComponentStackBounds, PushedPagesFillTheStackAndResizingReachesHiddenPages)
{
    Log deletions;
    qsl::ComponentStack stack;
    stack.setBounds(0, 0, 300, 200);
    stack.push(std::make_unique<Page>("root", deletions));
    stack.push(std::make_unique<Page>("a", deletions));
    EXPECT_EQ(stack.getTop()->getBounds(), juce::Rectangle<int>(0, 0, 300, 200));

    stack.setSize(640, 480);
    for (auto* child : stack.getChildren())
        EXPECT_EQ(child->getBounds(), juce::Rectangle<int>(0, 0, 640, 480)) << child->getName();
}
} // namespace

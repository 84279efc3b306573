#include "network/PeerLogSummary.h"
#include "support/HangReporter.h"
#include "support/PrivateXServer.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
/** The log's summary of repeating peers is one per process: every case of a process that
    runs many starts without the counts of those before it, whose connections all came
    from loopback. */
class FreshPeerLogSummary final : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override { PeerLogSummary::process().startAfresh(); }
};
} // namespace

int main(int argc, char** argv)
{
    // Tests that click with the real pointer get a display of their own (the test runner
    // asks for it): a window another test shows where they click would take the click.
    if (std::getenv("TANDREL_TEST_OWN_DISPLAY") != nullptr)
        tandrel::test::PrivateXServer::forThisProcess();
    // The main thread is the message thread of every test.
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshPeerLogSummary);
    if (const auto limit = tandrel::test::HangReporter::limitFromEnvironment(); limit.count() > 0)
        ::testing::UnitTest::GetInstance()->listeners().Append(new tandrel::test::HangReporter(limit));
    return RUN_ALL_TESTS();
}

#include "support/HangReporter.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    // The main thread is the message thread of every test.
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest(&argc, argv);
    if (const auto limit = tandrel::test::HangReporter::limitFromEnvironment(); limit.count() > 0)
        ::testing::UnitTest::GetInstance()->listeners().Append(new tandrel::test::HangReporter(limit));
    return RUN_ALL_TESTS();
}

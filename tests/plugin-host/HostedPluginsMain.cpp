#include "support/PrivateXServer.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // The editor is clicked with the real pointer on a display of the process's own (the
    // test runner asks for it), made before the framework or a plug-in connects.
    if (std::getenv("TANDREL_TEST_OWN_DISPLAY") != nullptr)
        tandrel::test::PrivateXServer::forThisProcess();
    // The main thread is the host's message thread.
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

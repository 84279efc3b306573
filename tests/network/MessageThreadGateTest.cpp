// test-labels: unit asan tsan

#include "network/MessageThreadGate.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace
{
TEST(MessageThreadGate, PostsUntilTheFrameworkShutsDownAndAgainOnceItRestarts)
{
    std::atomic<int> ran { 0 };
    ASSERT_TRUE(MessageThreadGate::post([&] { ++ran; }));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return ran == 1; }, 5s));

    // A thread that keeps posting while the framework goes away must neither crash nor
    // reach a deleted message manager.
    std::atomic<bool> stop { false };
    std::atomic<int> refused { 0 };
    std::thread poster([&] {
        while (!stop)
            if (!MessageThreadGate::post([] {}))
                ++refused;
    });
    std::this_thread::sleep_for(20ms);
    juce::shutdownJuce_GUI();
    while (refused == 0)
        std::this_thread::yield();
    EXPECT_FALSE(MessageThreadGate::post([&] { ++ran; }));

    juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    stop = true;
    poster.join();
    EXPECT_TRUE(MessageThreadGate::post([&] { ++ran; }));
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return ran == 2; }, 5s));
}

// A host that loads the plug-in again after unloading every instance starts the framework
// anew on another message thread, from which nothing is posted: its first instance opens
// the gate there, and the network threads' posts arrive again.
TEST(MessageThreadGate, AFrameworkStartedAnewOpensOnceItsMessageThreadSaysSo)
{
    const auto postFromAnotherThread = [](std::atomic<int>& ran) {
        bool posted = false;
        std::thread([&] { posted = MessageThreadGate::post([&] { ++ran; }); }).join();
        return posted;
    };
    std::atomic<int> ran { 0 };
    ASSERT_TRUE(postFromAnotherThread(ran));
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return ran == 1; }, 5s));

    juce::shutdownJuce_GUI();
    juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    EXPECT_FALSE(postFromAnotherThread(ran)) << "not before the message thread has opened the gate";

    MessageThreadGate::openOnMessageThread();
    EXPECT_TRUE(postFromAnotherThread(ran));
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return ran == 2; }, 5s));
}
} // namespace

// test-labels: integration avahi app
// The built standalone program as a user runs it: on a virtual display of the test's own,
// playing into a private JACK server (dummy back end), with a temporary home folder.
#include "plugin/VerifiedFlatBuffer.h"
#include "support/JackRecorder.h"
#include "support/ScriptedSender.h"
#include "support/StandaloneAppProcess.h"
#include "support/StandaloneAppStage.h"
#include "support/rtp/RtpPacketBuilder.h"

#include "StandaloneState_generated.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using namespace tandrel::test;

/** Where, if anywhere, the recording holds a stretch of the sender's signal sample for
    sample: 100 ms on both channels, at unity gain. */
bool containsSignal(const juce::AudioBuffer<float>& recording, const std::vector<std::int16_t>& signal)
{
    constexpr int run = 4'410;
    constexpr float tolerance = 1.0e-4f;
    const auto signalFrames = static_cast<int>(signal.size() / 2);
    const auto matches = [&](int at, int frame, int length) {
        for (int i = 0; i < length; ++i)
            for (int channel = 0; channel < 2; ++channel)
                if (std::abs(recording.getSample(channel, at + i) - signal[2 * (size_t) (frame + i) + (size_t) channel] / 32768.0f)
                    > tolerance)
                    return false;
        return true;
    };

    // Candidate places every quarter of a second where something plays; for each, the
    // signal frame it starts with.
    for (int at = 0; at + run <= recording.getNumSamples(); at += 11'025)
    {
        if (recording.getMagnitude(0, at, run) < 0.05f)
            continue;
        for (int frame = 0; frame + run <= signalFrames; ++frame)
            if (matches(at, frame, 16) && matches(at, frame, run))
                return true;
    }
    return false;
}

bool exitedCleanly(const std::optional<int>& status)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST(StandaloneAppEndToEnd, PlaysASendersSignalIntoJackAndKeepsItsStateAcrossAQuitSignal)
{
    const StandaloneAppStage stage;
    if (!stage.unavailableReason().empty())
        GTEST_SKIP() << stage.unavailableReason();

    StandaloneAppProcess app(stage.appOptions(juce::File(TANDREL_STANDALONE_APP)));
    ASSERT_TRUE(app.seedSavedState("End To End"));

    ASSERT_TRUE(app.start()) << app.output();
    const auto loading = "Loading state from: " + app.savedStateFile().getFullPathName().toStdString();
    EXPECT_TRUE(app.waitForOutput(loading)) << app.output();
    EXPECT_TRUE(app.waitForOutput("Advertise AirplayServer with name: End To End")) << app.output();

    JackRecorder recorder(stage.jackServerName(), "tandrel-recorder", 30.0);
    ASSERT_TRUE(recorder.isConnected());
    // The program's output ports ("Tandrel:out_1", "Tandrel:out_2") into the recorder.
    bool connected = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         !connected && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms))
        connected = recorder.connectFrom("Tandrel");
    ASSERT_TRUE(connected) << app.output();

    {
        ScriptedSender sender(asio::ip::make_address("127.0.0.1"), app.getPort());
        sender.receiverKey = RsaPublicKey::fromFile(juce::File(TANDREL_RECEIVER_PUBLIC_KEY));
        const auto options = sender.options();
        ASSERT_TRUE(options && options->status == 200);
        EXPECT_TRUE(sender.challengeVerified) << "the program answers with the key it was built with";
        const auto announce = sender.announce();
        ASSERT_TRUE(announce && announce->status == 200) << app.output();
        const auto setup = sender.setup();
        ASSERT_TRUE(setup && setup->status == 200);
        const auto udpPort = setup->serverPort();
        ASSERT_NE(udpPort, 0) << setup->head;
        ASSERT_EQ(sender.record()->status, 200);
        ASSERT_EQ(sender.setParameter("text/parameters", "volume: 0.000000\r\n")->status, 200);

        // Three seconds of the signal, a little faster than it plays.
        constexpr std::uint32_t firstTimestamp = 10'000;
        constexpr int packets = 375;
        sender.streamAudio(udpPort, firstTimestamp, packets, 7'900us);

        // The program plays the last packets out after the sender is done: read the
        // recording until the whole signal is in it.
        const auto expected = makeSignal(firstTimestamp, (size_t) packets * 352);
        auto recording = recorder.recorded();
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             !containsSignal(recording, expected) && std::chrono::steady_clock::now() < deadline;
             recording = recorder.recorded())
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(recorder.getSampleRate(), 44'100.0);
        EXPECT_TRUE(containsSignal(recording, expected))
            << "recorded " << recording.getNumSamples() << " frames, peak " << recording.getMagnitude(0, 0, recording.getNumSamples());
    }

    // SIGTERM quits through the shutdown that saves the state.
    ASSERT_TRUE(app.savedStateFile().deleteFile());
    EXPECT_TRUE(exitedCleanly(app.quit(SIGTERM))) << app.output();
    juce::MemoryBlock saved;
    ASSERT_TRUE(app.savedStateFile().loadFileAsData(saved));
    const auto state = verified_flatbuffer::unpack<StandaloneState>(saved.getData(), saved.getSize());
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->pluginState, nullptr);
    ASSERT_NE(state->pluginState->settings, nullptr);
    EXPECT_EQ(state->pluginState->settings->airplayName, "End To End");
    EXPECT_FALSE(state->pluginState->settings->restrictedAccessActive);
    EXPECT_NE(state->audioDeviceState.find("deviceType=\"JACK\""), std::string::npos) << state->audioDeviceState;
    EXPECT_FALSE(state->windowState.empty());

    // The next start loads it: the same name, and the JACK device again.
    ASSERT_TRUE(app.start()) << app.output();
    EXPECT_TRUE(app.waitForOutput(loading)) << app.output();
    EXPECT_TRUE(app.waitForOutput("Advertise AirplayServer with name: End To End")) << app.output();
    EXPECT_FALSE(app.output().contains("No audio device is open")) << app.output();
    EXPECT_TRUE(exitedCleanly(app.quit(SIGINT))) << app.output();
}
} // namespace

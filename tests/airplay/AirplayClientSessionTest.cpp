// test-labels: unit asan tsan

#include "airplay/AirplayClientSession.h"
#include "network/SharedIoContext.h"

#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"
#include "support/ReadLockHolder.h"
#include "support/ScriptedDnsSdBackend.h"
#include "support/ScriptedSender.h"
#include "support/TestRsaKey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
// The DACP-ID of every fixture session unless a test passes another; sessions meant as "another
// sender" use DacpId { 2 }.
constexpr DacpId senderId { 0xA1B2C3D4E5F60718ull };
// At 44.1 kHz, 512 frames is about 11.6 ms, which the busy-queue report shows as 11 ms.
constexpr int blockFrames = 512;

/** A stream that is a constant on both channels, counting the frames asked of it. */
class ConstantSource : public juce::AudioSource
{
public:
    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    // Counts every frame requested, so a test can compare how many input frames the session pulled
    // with how many it produced.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        framesPulled += info.numSamples;
        for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill(info.buffer->getWritePointer(ch, info.startSample), value,
                                              info.numSamples);
    }

    float value = 0.5f;
    std::int64_t framesPulled = 0;
};

/** Sessions without a network: their stream is a constant source, their DACP controller
    browses a scripted DNS-SD service. */
class SessionFixture : public testing::Test
{
protected:
    // Every session shares the fixture's controller and soloState, so a solo in one session
    // silences the others made by the same fixture.
    std::unique_ptr<AirplayClientSession> makeSession(ConstantSource& source, DacpId id = senderId)
    {
        AirplayClientSession::Settings settings;
        settings.dacpBrowserController = controller;
        settings.streamSource = &source;
        return std::make_unique<AirplayClientSession>(id, soloState, settings);
    }

    /** Pulls `blocks` blocks and returns the last one's left channel. */
    static std::vector<float> pull(AirplayClientSession& session, int blocks, int frames = blockFrames)
    {
        // One buffer, cleared before each block, so the returned samples are the last block's
        // alone.
        juce::AudioBuffer<float> buffer(2, frames);
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            session.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
        }
        return { buffer.getReadPointer(0), buffer.getReadPointer(0) + frames };
    }

    /** Enough blocks for any ramp to finish, at any tested rate. */
    static constexpr int settledBlocks = 12;

    tandrel::test::NetworkLog log; // before the network context
    tandrel::test::ScriptedDnsSdBackend backend;
    // DACP services are browsed through the scripted backend, not a real DNS-SD daemon.
    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::create(backend);
    SharedSoloState soloState;
    ConstantSource source;
};

// ---------------------------------------------------------------------------------------

struct DecibelCase
{
    const char* name;
    // Input to gainFromDecibels.
    double dB;
    // Expected linear gain.
    float gain;
    // Expected result of the round trip decibelsFromGain(gainFromDecibels(dB)).
    double reported;
};

void PrintTo(const DecibelCase& c, std::ostream* os)
{
    *os << c.name;
}

class VolumeToGain : public testing::TestWithParam<DecibelCase>
{
};

TEST_P(VolumeToGain, MapsAndReportsWithinTheControlsRange)
{
    const auto& c = GetParam();
    EXPECT_NEAR(AirplayClientSession::gainFromDecibels(c.dB), c.gain, 1e-6f);
    // The round trip shows that clamping reaches the reports: anything at or below -30 dB, and
    // NaN, reports -30, and anything above 0 dB reports 0. For example, -144 gives gain 0, which
    // reports -30.
    EXPECT_NEAR(AirplayClientSession::decibelsFromGain(AirplayClientSession::gainFromDecibels(c.dB)), c.reported, 1e-4);
}

// Inside (-30, 0] the gain is 10^(dB/20): -6 gives 0.501187, -20 gives 0.1 and -29.9 gives
// 0.031989. At -30 and below, and for NaN, the gain is 0. +12 is clamped to 1.
INSTANTIATE_TEST_SUITE_P(Table, VolumeToGain,
                         testing::Values(DecibelCase { "unity", 0.0, 1.0f, 0.0 },
                                         DecibelCase { "minus6", -6.0, 0.501187f, -6.0 },
                                         DecibelCase { "minus20", -20.0, 0.1f, -20.0 },
                                         DecibelCase { "minus29_9", -29.9, 0.031989f, -29.9 },
                                         DecibelCase { "minus30", -30.0, 0.0f, -30.0 },
                                         DecibelCase { "minus31", -31.0, 0.0f, -30.0 },
                                         DecibelCase { "senderSilence", -144.0, 0.0f, -30.0 },
                                         DecibelCase { "notANumber", std::numeric_limits<double>::quiet_NaN(),
                                                       0.0f, -30.0 },
                                         DecibelCase { "aboveUnityDoesNotAmplify", 12.0, 1.0f, 0.0 }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

struct SilenceCase
{
    const char* name;
    bool muted = false;
    bool soloSelf = false;
    bool soloOther = false;
    bool restricted = false;
    bool announced = true;
    bool exclusive = true;
    // 10^(-6/20), the gain that setVolume(-6.0) in the test below aims for.
    float expectedGain = 0.501187f; // -6 dB
};

void PrintTo(const SilenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SessionSilence : public SessionFixture, public testing::WithParamInterface<SilenceCase>
{
};

TEST_P(SessionSilence, SettlesOnTheExpectedGain)
{
    const auto& c = GetParam();
    // Set before either session exists, so both sessions follow the same mode.
    soloState.setExclusive(c.exclusive);
    auto session = makeSession(source);
    ConstantSource otherSource;
    // A second sender sharing soloState; it is never prepared or pulled and exists only to hold a
    // solo.
    auto other = makeSession(otherSource, DacpId { 2 });
    session->prepareToPlay(blockFrames, 44'100.0);
    // A session that was never announced stays silent (see neverAnnounced).
    if (c.announced)
        session->rtspConnectionAnnounced(nullptr);
    session->setVolume(-6.0);
    session->setMute(c.muted);
    session->setAccessRestricted(c.restricted);
    if (c.soloOther)
        other->setSolo(true);
    // Soloed after the other session, so in exclusive mode this later solo takes over and the
    // session plays at -6 dB.
    if (c.soloSelf)
        session->setSolo(true);

    // After settledBlocks the ramp is over, so the first and last frames of the block both sit at
    // the target.
    const auto last = pull(*session, settledBlocks);
    EXPECT_NEAR(last.front(), source.value * c.expectedGain, 1e-6f);
    EXPECT_NEAR(last.back(), source.value * c.expectedGain, 1e-6f);
}

// The gain is zero when the session is muted, restricted, never announced, or when another session
// is soloed and this one is not. Soloing itself keeps -6 dB, mute beats solo, and without
// exclusive mode two soloed sessions both play.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionSilence,
    testing::Values(SilenceCase { .name = "playing" }, SilenceCase { .name = "muted", .muted = true, .expectedGain = 0 },
                    SilenceCase { .name = "otherSoloed", .soloOther = true, .expectedGain = 0 },
                    SilenceCase { .name = "soloedItself", .soloSelf = true },
                    SilenceCase { .name = "exclusiveSoloTakesItFromTheOther",
                                  .soloSelf = true,
                                  .soloOther = true },
                    SilenceCase { .name = "bothSoloedWithoutExclusive",
                                  .soloSelf = true,
                                  .soloOther = true,
                                  .exclusive = false },
                    SilenceCase { .name = "soloedButMuted", .muted = true, .soloSelf = true, .expectedGain = 0 },
                    SilenceCase { .name = "restricted", .restricted = true, .expectedGain = 0 },
                    SilenceCase { .name = "neverAnnounced", .announced = false, .expectedGain = 0 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

struct RampCase
{
    double rate;
    // The ramp length in output frames, a tenth of the rate: 4,410 at 44.1 kHz and 4,800 at 48
    // kHz.
    int length;
};

void PrintTo(const RampCase& c, std::ostream* os)
{
    *os << c.rate;
}

class SessionRamp : public SessionFixture, public testing::WithParamInterface<RampCase>
{
};

TEST_P(SessionRamp, RisesLinearlyOverATenthOfASecond)
{
    const auto [rate, length] = GetParam();
    // With a source of 1.0, each output sample equals the ramp's gain.
    source.value = 1.0f;
    auto session = makeSession(source);
    session->prepareToPlay(blockFrames, rate);
    session->rtspConnectionAnnounced(nullptr);
    // A target of 0 dB means gain 1, so the ramp runs from 0 to 1.
    session->setVolume(0.0);

    // One buffer long enough to hold the whole ramp: it starts at the buffer's first frame.
    const auto ramp = pull(*session, 1, length + 16);
    // The resampler needs a few frames to fill; the direct path is exact from the start.
    const int settle = juce::approximatelyEqual(rate, 44'100.0) ? 0 : 8;
    // Frame i should hold (i+1)/length; at 44.1 kHz frame 0 is 1/4,410 and frame 4,409 is exactly
    // 1.
    const auto step = 1.0f / (float) length;
    for (int i = settle; i < length; ++i)
        ASSERT_NEAR(ramp[(size_t) i], step * (float) (i + 1), 1e-4f) << "frame " << i;
    // Frame length-2 is still below 1, so the ramp does not end early.
    EXPECT_LT(ramp[(size_t) length - 2], 1.0f);
    // The 16 frames after the ramp show that it holds at 1.
    for (int i = length; i < length + 16; ++i)
        ASSERT_NEAR(ramp[(size_t) i], 1.0f, 1e-4f) << "frame " << i;
}

// The test names are the integer rates, "44100" and "48000".
INSTANTIATE_TEST_SUITE_P(Rates, SessionRamp, testing::Values(RampCase { 44'100.0, 4'410 }, RampCase { 48'000.0, 4'800 }),
                         [](const auto& info) { return std::to_string((int) info.param.rate); });

TEST_F(SessionFixture, AnUnchangedTargetDoesNotRestartTheRamp)
{
    source.value = 1.0f;
    auto session = makeSession(source);
    session->prepareToPlay(blockFrames, 44'100.0);
    session->rtspConnectionAnnounced(nullptr);
    session->setVolume(0.0);

    pull(*session, 4); // 2,048 frames into the 4,410-frame ramp
    // Repeats the same target through both the user's setter and a sender volume report of 0 dB.
    session->setVolume(0.0);
    session->rtspConnectionVolumeChanged(nullptr, 0.0);
    const auto next = pull(*session, 1);
    // A restarted ramp would begin at 1/4,410; the continued ramp gives frame 2,048 the value
    // (2,048+1)/4,410, about 0.4644.
    EXPECT_NEAR(next.front(), 2'049.0f / 4'410.0f, 1e-4f);
}

TEST_F(SessionFixture, ResamplesAwayFromTheNativeRateAndPullsDirectlyAtIt)
{
    auto session = makeSession(source);
    session->prepareToPlay(blockFrames, 48'000.0);
    session->rtspConnectionAnnounced(nullptr);
    session->setVolume(0.0);

    constexpr int blocks = 200;
    // At 48 kHz each output frame needs 44,100/48,000 = 0.91875 input frames, so 200 × 512 =
    // 102,400 output frames pull about 94,080.
    pull(*session, blocks);
    // 0.91875 input frames per output frame, give or take the interpolator's look-ahead.
    EXPECT_NEAR((double) source.framesPulled, blocks * blockFrames * 0.91875, 16.0);
    EXPECT_NEAR(pull(*session, 1).back(), source.value, 1e-4f);

    // Released and prepared again at 44.1 kHz, the native rate, the session switches to the direct
    // path.
    session->releaseResources();
    session->prepareToPlay(blockFrames, 44'100.0);
    source.framesPulled = 0;
    pull(*session, blocks);
    // The direct path pulls exactly one input frame per output frame: 102,400.
    EXPECT_EQ(source.framesPulled, blocks * blockFrames);
    EXPECT_NEAR(pull(*session, 1).back(), source.value, 1e-6f);
}

// ---------------------------------------------------------------------------------------

/** Records every notification as text. */
class RecordingSubscriber : public IAirplayClientSubscriber
{
public:
    void onSubscribed(IAirplayClient&) override { events.push_back("subscribed"); }
    void onConnectionAnnounced(IAirplayClient&) override { events.push_back("announced"); }
    void onVolumeChanged(IAirplayClient&, double dB) override
    {
        // Volumes are recorded with one decimal, for example "volume -30.0".
        events.push_back("volume " + juce::String(dB, 1).toStdString());
    }
    void onAlbumArtReceived(IAirplayClient&, const juce::Image& image) override
    {
        // Only the image's width is recorded, enough to tell art from no art.
        events.push_back("art " + std::to_string(image.getWidth()));
    }
    void onAlbumArtRemoved(IAirplayClient&) override { events.push_back("art removed"); }
    void onDaapChanged(IAirplayClient&, const DaapResponse& daap) override
    {
        events.push_back("daap " + daap.itemName.toStdString());
    }
    void onTransportStateChanged(IAirplayClient&, bool playing) override
    {
        events.push_back(playing ? "playing" : "paused");
    }
    void onProgressChanged(IAirplayClient&, const IAirplayClient::Progress& p) override
    {
        // Truncated to integers: { 10, 20, 30 } becomes "progress 10 20 30".
        events.push_back("progress " + std::to_string((int) p.start) + " " + std::to_string((int) p.current) + " "
                         + std::to_string((int) p.end));
    }
    void onSoloActiveStateChanged(IAirplayClient&, bool active) override
    {
        events.push_back(active ? "solo on" : "solo off");
    }
    void onAccessRestrictedChanged(IAirplayClient&, bool restricted) override
    {
        events.push_back(restricted ? "restricted" : "allowed");
    }

    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

struct ReplayCase
{
    const char* name;
    // Reports fed to the session before anyone subscribes; empty means none.
    std::function<void(AirplayClientSession&)> report;
    // What a subscriber should receive, in order, from subscribe alone.
    Events expected;
    // DacpId {} gives a session without an ID, which replays only "subscribed".
    DacpId id = senderId;
};

void PrintTo(const ReplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class SessionReplay : public SessionFixture, public testing::WithParamInterface<ReplayCase>
{
};

TEST_P(SessionReplay, GivesANewSubscriberTheCurrentState)
{
    const auto& c = GetParam();
    auto session = makeSession(source, c.id);
    if (c.report)
        c.report(*session);

    RecordingSubscriber subscriber;
    // The test reads events right after subscribe, so the replay happens inside the call.
    subscriber.subscription = session->subscribe(&subscriber);
    EXPECT_EQ(subscriber.events, c.expected);
}

DaapResponse daap(const char* item)
{
    DaapResponse d;
    d.itemName = item;
    return d;
}

// The replay order is subscribed, progress, volume, daap, solo, access, then "playing" only while
// playing and "art" only while art is held. A fresh session reports the floor of -30 dB. Pausing
// and removing art leave nothing beyond a fresh session's events. +3 dB is reported as 0.0.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionReplay,
    testing::Values(
        ReplayCase { "fresh", {}, { "subscribed", "progress 0 0 0", "volume -30.0", "daap ", "solo off", "allowed" } },
        ReplayCase { "everythingReported",
                     [](AirplayClientSession& s) {
                         s.rtspConnectionVolumeChanged(nullptr, -10.0);
                         s.rtspConnectionDaapChanged(nullptr, daap("Song"));
                         s.rtspConnectionProgressChanged(nullptr, { 10, 20, 30 });
                         s.rtspConnectionTransportStateChanged(nullptr, IAirplayClient::TransportState::Playing);
                         s.rtspConnectionAlbumArtReceived(nullptr, juce::Image(juce::Image::RGB, 8, 8, true));
                         s.setAccessRestricted(true);
                         s.setSolo(true);
                     },
                     { "subscribed", "progress 10 20 30", "volume -10.0", "daap Song", "solo on", "restricted",
                       "playing", "art 8" } },
        ReplayCase { "pausedAndArtRemoved",
                     [](AirplayClientSession& s) {
                         s.rtspConnectionAlbumArtReceived(nullptr, juce::Image(juce::Image::RGB, 8, 8, true));
                         s.rtspConnectionAlbumArtReceived(nullptr, juce::Image());
                         s.rtspConnectionTransportStateChanged(nullptr, IAirplayClient::TransportState::Playing);
                         s.rtspConnectionTransportStateChanged(nullptr, IAirplayClient::TransportState::Paused);
                     },
                     { "subscribed", "progress 0 0 0", "volume -30.0", "daap ", "solo off", "allowed" } },
        ReplayCase { "volumeAboveUnityIsReportedAsUnity",
                     [](AirplayClientSession& s) { s.rtspConnectionVolumeChanged(nullptr, 3.0); },
                     { "subscribed", "progress 0 0 0", "volume 0.0", "daap ", "solo off", "allowed" } },
        ReplayCase { "withoutDacpId", {}, { "subscribed" }, DacpId {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionFixture, LiveVolumeReportsMatchWhatAReplayWouldSay)
{
    auto session = makeSession(source);
    RecordingSubscriber subscriber;
    subscriber.subscription = session->subscribe(&subscriber);
    // Cleared so that only live reports remain.
    subscriber.events.clear();

    // -144 lies below the range and 6 lies above it; both the live report and the replay must
    // clamp them the same way, to -30.0 and 0.0.
    for (const auto dB : { -144.0, -10.0, 6.0 })
    {
        session->rtspConnectionVolumeChanged(nullptr, dB);
        RecordingSubscriber late;
        late.subscription = session->subscribe(&late);
        // Index 2 of a replay is its volume entry.
        EXPECT_EQ(subscriber.events.back(), late.events[2]) << dB;
    }
}

TEST_F(SessionFixture, ASecondSubscribeOfTheSameObserverReplaysNothingAndHandsBackNothing)
{
    auto session = makeSession(source);
    RecordingSubscriber subscriber;
    subscriber.subscription = session->subscribe(&subscriber);
    const auto first = subscriber.events.size();

    // A second subscribe of the same observer replays nothing, and the handle it returns is empty.
    auto second = session->subscribe(&subscriber);
    EXPECT_EQ(subscriber.events.size(), first);
    // Resetting the empty handle must leave the first subscription in place.
    second.reset();
    session->setAccessRestricted(false);
    EXPECT_EQ(subscriber.events.back(), "allowed"); // still subscribed, and told without a change
}

// ---------------------------------------------------------------------------------------

TEST_F(SessionFixture, FirstAnnounceStartsOnceTeardownFadesOutAndTheNextAnnounceComesBack)
{
    auto session = makeSession(source);
    int started = 0;
    // onStarted counts starts; the test expects one across two announces.
    session->onStarted = [&](AirplayClientSession*) { ++started; };
    RecordingSubscriber subscriber;
    subscriber.subscription = session->subscribe(&subscriber);
    subscriber.events.clear();
    session->prepareToPlay(blockFrames, 44'100.0);
    session->setVolume(0.0);

    session->rtspConnectionAnnounced(nullptr);
    EXPECT_NEAR(pull(*session, settledBlocks).back(), source.value, 1e-6f);
    session->rtspConnectionTornDown(nullptr);
    // One block into the 4,410-frame ramp down, the last frame sits at 1 − 512/4,410, about
    // 0.8839, times the source.
    EXPECT_NEAR(pull(*session, 1).back(), source.value * (1.0f - 512.0f / 4'410.0f), 1e-4f); // ramping down
    EXPECT_EQ(pull(*session, settledBlocks).back(), 0.0f);
    session->rtspConnectionAnnounced(nullptr);
    EXPECT_NEAR(pull(*session, settledBlocks).back(), source.value, 1e-6f);

    EXPECT_EQ(started, 1);
    // The teardown is reported as "paused", and each announce as "announced".
    EXPECT_EQ(subscriber.events, (Events { "announced", "paused", "announced" }));
}

TEST_F(SessionFixture, TheOtherSessionReturnsWhenTheSoloedOneIsDestroyed)
{
    ConstantSource soloedSource;
    // The soloed session is never prepared; its solo alone matters.
    auto soloed = makeSession(soloedSource, DacpId { 2 });
    auto session = makeSession(source);
    session->prepareToPlay(blockFrames, 44'100.0);
    session->rtspConnectionAnnounced(nullptr);
    session->setVolume(0.0);

    soloed->setSolo(true);
    EXPECT_EQ(pull(*session, settledBlocks).back(), 0.0f);
    // Destroying the soloed session must release its solo, so the count returns to 0 and the other
    // session ramps back up.
    soloed.reset();
    EXPECT_EQ(soloState.getSoloCount(), 0);
    EXPECT_NEAR(pull(*session, settledBlocks).back(), source.value, 1e-6f);
}

TEST_F(SessionFixture, ProgressFromSyncPacketsMovesOnlyWithinTheItem)
{
    auto session = makeSession(source);
    // Start 1,000, current 1,000, end 5,000: sync timestamps must land within the item to count.
    session->rtspConnectionProgressChanged(nullptr, { 1'000, 1'000, 5'000 });
    RecordingSubscriber subscriber;
    subscriber.subscription = session->subscribe(&subscriber);
    subscriber.events.clear();

    auto* receiver = session->getOrCreateRtpReceiver();
    ASSERT_NE(receiver, nullptr);
    // Sync packets come from another thread, as from the network; the progress reaches subscribers
    // through the message thread, hence the pumping below.
    std::thread receiveThread([receiver] {
        receiver->onSyncReceived(6'000); // past the end: ignored
        receiver->onSyncReceived(2'500);
    });
    receiveThread.join();
    // Waits for the first event, then pumps a while longer, so a second event, had the
    // out-of-range sync not been ignored, would still show.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return !subscriber.events.empty(); }, 5s));
    tandrel::test::pumpFor(50ms);
    EXPECT_EQ(subscriber.events, (Events { "progress 1000 2500 5000" }));
}

// A block played silent because the queue was busy (a late or resent packet being
// written) is reported in words of its own: a bug report must tell it from a stream that
// ran dry.
TEST_F(SessionFixture, ReportsABusyQueueApartFromAStreamThatRanDry)
{
    // A session without a stream source plays from its RTP receiver's queue, which the test fills
    // by hand.
    AirplayClientSession session(senderId, soloState, { controller, nullptr });
    auto* receiver = session.getOrCreateRtpReceiver();
    ASSERT_NE(receiver, nullptr);
    auto& fifo = receiver->getSampleFifo();
    // Interleaved stereo, so 2 × prebufferFrames samples fill the prebuffer exactly.
    const std::vector<float> samples(2 * SampleFifo::prebufferFrames, 0.25f);
    fifo.reset(0);
    // Writing at timestamp 0 after reset(0) fills the prebuffer, so the next pull plays.
    ASSERT_EQ(fifo.write(samples.data(), SampleFifo::prebufferFrames, 0), SampleFifo::Result::ok);
    session.prepareToPlay(blockFrames, 44'100.0);
    pull(session, 1); // the stream plays

    {
        // Holding the queue's read lock makes the next pull find it busy, so that block plays
        // silent and is counted as busy, not as underrun.
        tandrel::test::ReadLockHolder busy(fifo);
        pull(session, 1);
    }

    // Logs the counted trouble; one 512-frame block at 44.1 kHz appears as 11 ms.
    session.reportStreamTrouble();
    EXPECT_TRUE(log.contains("1 blocks played silent because the queue was busy writing a late or resent packet (11 ms)"));
    EXPECT_FALSE(log.contains("for want of data"));
    EXPECT_FALSE(log.contains("ran dry"));
}

TEST_F(SessionFixture, PostedWorkAndObserversOutliveTheSessionSafely)
{
    auto session = makeSession(source);
    session->rtspConnectionProgressChanged(nullptr, { 0, 0, 5'000 });
    RecordingSubscriber subscriber;
    subscriber.subscription = session->subscribe(&subscriber);
    subscriber.events.clear();
    auto* receiver = session->getOrCreateRtpReceiver();
    ASSERT_NE(receiver, nullptr);
    std::thread receiveThread([receiver] {
        // Fifty sync packets, each one posting a progress update to the message thread.
        for (int i = 0; i < 50; ++i)
            receiver->onSyncReceived(100.0 * i);
    });
    receiveThread.join();

    // Destroyed before any posted work runs; pumping afterwards must deliver nothing.
    session.reset();
    tandrel::test::pumpFor(100ms);
    EXPECT_TRUE(subscriber.events.empty());
    // Destroying the session cleared the subscriber's client pointer.
    EXPECT_EQ(subscriber.client, nullptr);
    subscriber.subscription.reset(); // already released by the session: calls nothing
}

TEST_F(SessionFixture, WithoutConnectionsItHasNoAddressAndAnEmptyDescription)
{
    auto session = makeSession(source);
    EXPECT_TRUE(session->getRemoteAddress().isEmpty());
    // An empty description has version -1.
    EXPECT_EQ(session->getSessionDescription().version, -1);
}

TEST_F(SessionFixture, CommandsForASenderWithoutADacpServiceAreDropped)
{
    auto session = makeSession(source);
    // Without a reachable DACP client, both a real function and an empty one are refused.
    EXPECT_FALSE(session->callDacpClient([](DacpClient&) {}));
    EXPECT_FALSE(session->callDacpClient({}));
    session->transportNext(); // nothing to reach: no effect, no crash
}
} // namespace

// ---------------------------------------------------------------------------------------

namespace
{
using tandrel::test::ScriptedSender;

using tandrel::test::status;

/** The server's part for one sender over loopback: it accepts RTSP connections and hands
    each, at its ANNOUNCE, to the one session of the sender, which it creates first. */
class SessionOverLoopback : public testing::Test
{
protected:
    ~SessionOverLoopback() override
    {
        // The session, which owns the connections handed to it, goes first, then the unclaimed
        // ones; the senders, declared earlier, are destroyed after both by member order.
        session.reset();
        pending.clear();
    }

    ScriptedSender* connectSender()
    {
        // The sender is made first, so its connection is waiting for the accept call below.
        auto* sender = senders
                           .emplace_back(std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"),
                                                                          acceptor.local_endpoint().port()))
                           .get();
        auto connection = std::make_unique<RtspConnection>(acceptor.accept(), juce::MACAddress(mac), settings);
        // Runs when a connection's ANNOUNCE gives its DACP-ID. The first call creates the session
        // for that ID and subscribes the recorder; later calls hand over to the same session.
        connection->onDacpIdReceived = [this](RtspConnection* c, DacpId id, auto& answer) {
            if (session == nullptr)
            {
                AirplayClientSession::Settings sessionSettings;
                sessionSettings.dacpBrowserController = controller;
                session = std::make_unique<AirplayClientSession>(id, soloState, sessionSettings);
                // The session prepares itself at 44.1 kHz when it starts, so the test can pull
                // from it.
                session->onStarted = [](AirplayClientSession* s) { s->prepareToPlay(blockFrames, 44'100.0); };
                subscriber.subscription = session->subscribe(&subscriber);
            }
            // Looks the connection up in pending by pointer, hands it to the session and erases
            // the emptied slot.
            const auto it = std::find_if(pending.begin(), pending.end(), [c](const auto& p) { return p.get() == c; });
            session->addRtspConnection(std::move(*it));
            pending.erase(it);
            answer.enqueue(true);
        };
        connection->start();
        // Held in pending until its DACP-ID arrives.
        pending.push_back(std::move(connection));
        return sender;
    }

    /** The hand-shake of a sender that starts playing at 0 dB, with an item long enough for
        every sync packet of the test to move its progress. */
    void startPlayingAtUnity(ScriptedSender& sender)
    {
        ASSERT_EQ(status(sender.options()), 200);
        ASSERT_EQ(status(sender.announce()), 200);
        ASSERT_EQ(status(sender.setup()), 200);
        ASSERT_EQ(status(sender.record()), 200);
        // A volume of 0 dB, so the target gain is 1.
        ASSERT_EQ(status(sender.setParameter("text/parameters", "volume: 0.000000\r\n")), 200);
        // An end of 2,000,000,000 keeps every sync timestamp in this test inside the item.
        ASSERT_EQ(status(sender.setParameter("text/parameters", "progress: 0/0/2000000000\r\n")), 200);
        // The volume is applied on the message thread; getVolume() reaching 1.0 shows it arrived.
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return session != nullptr && session->getVolume() == 1.0; }, 10s));
    }

    /** Streams `packets` packets of the test signal and waits until the receiver has
        queued them all. */
    void stream(ScriptedSender& sender, std::uint32_t firstTimestamp, int packets)
    {
        const auto port = session->getOrCreateRtpReceiver()->getPort();
        // Packets are paced 300 µs apart.
        sender.streamAudio(port, firstTimestamp, packets, 300us);
        // The receiver handles one sender's datagrams in order: once this sync packet's
        // progress arrives, everything before it has been queued.
        subscriber.events.clear();
        // The sync at firstTimestamp + 1 produces a progress with that current value, the marker
        // the wait below looks for.
        sender.sendSync(port, firstTimestamp + 1);
        ASSERT_TRUE(tandrel::test::pumpUntil(
            [&] {
                return std::find(subscriber.events.begin(), subscriber.events.end(),
                                 "progress 0 " + std::to_string(firstTimestamp + 1) + " 2000000000")
                       != subscriber.events.end();
            },
            10s));
    }

    static RtspConnection::Settings quickSettings()
    {
        RtspConnection::Settings s;
        s.rsaKeyPem = tandrel::test::TestRsaKey::get().privatePem();
        return s;
    }

    static constexpr std::uint8_t mac[6] { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };

    tandrel::test::NetworkLog log; // before the network context
    tandrel::test::ScriptedDnsSdBackend backend;
    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::create(backend);
    SharedSoloState soloState;
    // Port 0 lets the system pick a free loopback port, which connectSender reads back.
    asio::ip::tcp::acceptor acceptor { getSharedIoContext().ioContext, { asio::ip::address_v4::loopback(), 0 } };
    // Uses the test RSA key.
    RtspConnection::Settings settings = quickSettings();
    RecordingSubscriber subscriber;
    // Senders go after the session and its connections (see the destructor).
    std::vector<std::unique_ptr<ScriptedSender>> senders;
    std::vector<std::unique_ptr<RtspConnection>> pending;
    std::unique_ptr<AirplayClientSession> session;
};

TEST_F(SessionOverLoopback, PlaysTheSentAudioAtUnityAndRampsToTheSendersNewVolume)
{
    auto* sender = connectSender();
    ASSERT_NO_FATAL_FAILURE(startPlayingAtUnity(*sender));

    constexpr int packets = 150;
    constexpr std::uint32_t firstTimestamp = 5'000;
    stream(*sender, firstTimestamp, packets);

    // 352 frames per packet: 150 packets give 52,800 frames, more than the 40 blocks (20,480
    // frames) pulled below.
    const auto frames = (std::size_t) (packets * 352);
    // Interleaved samples at 16-bit scale, hence the division by 32768 in the check.
    const auto expected = tandrel::test::makeSignal(firstTimestamp, frames);
    juce::AudioBuffer<float> block(2, blockFrames);
    std::size_t frame = 0;
    // frame advances across calls, so each check indexes the stream where the last one stopped.
    auto pullAndCheck = [&](int blocks, const std::function<float(std::size_t)>& gainAt, float tolerance) {
        for (int b = 0; b < blocks; ++b, frame += blockFrames)
        {
            session->getNextAudioBlock(juce::AudioSourceChannelInfo(block));
            for (int i = 0; i < blockFrames; ++i)
            {
                const auto f = frame + (std::size_t) i;
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_NEAR(block.getSample(ch, i), expected[2 * f + (std::size_t) ch] / 32768.0f * gainAt(f),
                                tolerance)
                        << "frame " << f;
            }
        }
    };

    // Up from silence over the first 4,410 frames, then the sent samples exactly.
    pullAndCheck(10, [](std::size_t f) { return std::min(1.0f, (float) (f + 1) / 4'410.0f); }, 1e-4f);
    // With the ramp over, the samples must match exactly.
    pullAndCheck(10, [](std::size_t) { return 1.0f; }, 0.0f);

    ASSERT_EQ(status(sender->setParameter("text/parameters", "volume: -6.000000\r\n")), 200);
    // Waits until the new volume reaches the session.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return session->getVolume() < 1.0; }, 10s));
    const auto rampStart = frame;
    // About 0.501187 for -6 dB.
    const auto target = AirplayClientSession::gainFromDecibels(-6.0);
    pullAndCheck(
        20,
        [&](std::size_t f) {
            // Linear from 1 to the target over 4,410 frames starting at rampStart; the first frame
            // is 1 + (0.501187 − 1)/4,410.
            const auto done = std::min(1.0f, (float) (f - rampStart + 1) / 4'410.0f);
            return 1.0f + (target - 1.0f) * done;
        },
        1e-4f);
}

TEST_F(SessionOverLoopback, ATeardownOfAConnectionThatDoesNotStreamLeavesTheSenderPlaying)
{
    auto* first = connectSender();
    ASSERT_EQ(status(first->announce()), 200);
    auto* second = connectSender();
    ASSERT_EQ(status(second->announce()), 200);
    // Both connections come from one sender, so both join the one session.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return session != nullptr && session->getNumRtspConnections() == 2; },
                                         10s));
    // Only the second connection records, so only it streams.
    ASSERT_EQ(status(second->record()), 200);
    ASSERT_TRUE(tandrel::test::pumpUntil(
        [&] { return !subscriber.events.empty() && subscriber.events.back() == "playing"; }, 10s));

    // The first connection never streamed, so its teardown must not pause the sender.
    ASSERT_EQ(status(first->teardown()), 200);
    tandrel::test::pumpFor(100ms);
    EXPECT_EQ(subscriber.events.back(), "playing");

    ASSERT_EQ(status(second->teardown()), 200);
    // The streaming connection's teardown pauses the sender.
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return subscriber.events.back() == "paused"; }, 10s));
}

TEST_F(SessionOverLoopback, AConnectionOfAnotherSenderIsLeftWithTheCaller)
{
    auto* sender = connectSender();
    ASSERT_EQ(status(sender->announce()), 200);
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return session != nullptr; }, 10s));

    // A connection that has not announced carries DacpId 0, which is not this sender's.
    connectSender();
    // Taken before any announce, so its DacpId is 0.
    auto stranger = std::move(pending.back());
    auto* raw = stranger.get();
    session->addRtspConnection(std::move(stranger));
    // The rejected connection is not moved from; the caller still owns it.
    EXPECT_EQ(stranger.get(), raw);
    EXPECT_EQ(session->getNumRtspConnections(), 1u);
    EXPECT_TRUE(log.contains("doesn't match our DACP-ID"));
}
} // namespace

namespace
{
TEST_F(SessionFixture, TellsAViewWhetherTheUserMutedIt)
{
    auto session = makeSession(source);
    EXPECT_FALSE(session->isMuted());
    session->setMute(true);
    EXPECT_TRUE(session->isMuted());
}
} // namespace

namespace
{
TEST_F(SessionOverLoopback, AFlushDropsWhatWasQueuedAndTheResumedStreamPlaysFromItsFirstFrame)
{
    auto* sender = connectSender();
    ASSERT_NO_FATAL_FAILURE(startPlayingAtUnity(*sender));

    constexpr int packets = 130;
    stream(*sender, 5'000, packets);
    juce::AudioBuffer<float> block(2, blockFrames);
    // Returns the left channel's peak for the block just pulled.
    const auto pull = [&] {
        session->getNextAudioBlock(juce::AudioSourceChannelInfo(block));
        return block.getMagnitude(0, blockFrames);
    };
    for (int b = 0; b < 20; ++b) // through the ramp, into the stream
        pull();
    ASSERT_GT(pull(), 0.0f);

    // Paused: what was queued before the flush is never heard.
    const auto resumeAt = sender->getNextTimestamp();
    ASSERT_EQ(status(sender->flush()), 200);
    // The flush is handled on the message thread, so the test waits for silence.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return pull() == 0.0f; }, 10s));
    // Ten further silent blocks show that the queued audio was dropped, not merely delayed.
    for (int b = 0; b < 10; ++b)
        ASSERT_EQ(pull(), 0.0f) << "block " << b << " after the flush";

    // Resumed: pre-buffered afresh, then the new stream from its first frame, without a gap.
    stream(*sender, resumeAt, packets);
    const auto expected = tandrel::test::makeSignal(resumeAt, (std::size_t) packets * 352);
    std::size_t frame = 0;
    // 40 blocks are 20,480 frames, within the 45,760 that 130 packets carry. Exact equality from
    // frame 0 means the resumed stream plays at full gain with no ramp.
    for (int b = 0; b < 40; ++b, frame += blockFrames)
    {
        pull();
        for (int i = 0; i < blockFrames; ++i)
            ASSERT_EQ(block.getSample(0, i), expected[2 * (frame + (std::size_t) i)] / 32768.0f)
                << "frame " << frame + (std::size_t) i << " after the resume";
    }
}
} // namespace

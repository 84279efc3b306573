#pragma once

#include "airplay/AirplayServer.h"

#include "support/CountedAllocations.h"
#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"
#include "support/ScriptedDnsSdBackend.h"
#include "support/ScriptedSender.h"
#include "support/SilentAdvertiser.h"
#include "support/TestRsaKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tandrel::test
{
/** Follows a session's progress: once it reaches the timestamp of a sync packet, all the
    audio the sender sent before that packet has been queued. */
class ProgressFollower : public IAirplayClientSubscriber
{
public:
    void onProgressChanged(IAirplayClient&, const IAirplayClient::Progress& p) override { current = p.current; }
    void onTransportStateChanged(IAirplayClient&, bool isPlaying) override { playing = isPlaying; }
    void onConnectionAnnounced(IAirplayClient&) override { ++announced; }
    double current = -1.0;
    bool playing = false;
    int announced = 0;
};

/** The real server on loopback, played to by scripted senders, its mix pulled by the test
    as the audio thread would pull it. */
class ServerPlaybackFixture : public testing::Test
{
protected:
    /** One playing sender: its RTSP side set up, unrestricted, at 0 dB (gain exactly 1). */
    struct Sender
    {
        ScriptedSender* sender = nullptr;
        AirplayClientSession* session = nullptr;
        unsigned short port = 0;
        std::unique_ptr<ProgressFollower> progress = std::make_unique<ProgressFollower>();
        std::uint32_t nextSync = 1; // distinct from any audio timestamp's sync the sender sends

        /** Sends a sync packet and waits until the receiver has handled it, and so every
            audio packet the sender sent before it. */
        bool waitUntilQueued()
        {
            const auto marker = nextSync++;
            sender->sendSync(port, marker);
            return pumpUntil([&] { return progress->current == marker; }, std::chrono::seconds(10));
        }
    };

    ServerPlaybackFixture() { makeServer(makeSettings()); }

    /** The settings the fixture's server is made with, for a test that changes some. */
    AirplayServer::Settings makeSettings()
    {
        AirplayServer::Settings settings;
        settings.advertiser = std::make_unique<SilentAdvertiser>();
        settings.dacpBrowserController = controller;
        settings.connectionSettings.rsaKeyPem = TestRsaKey::get().privatePem();
        return settings;
    }

    void makeServer(AirplayServer::Settings settings)
    {
        server.reset();
        server = std::make_unique<AirplayServer>(std::move(settings));
        server->setRestrictedAccessActive(false);
    }

    ~ServerPlaybackFixture() override
    {
        server.reset();
        pumpFor(std::chrono::milliseconds(20));
    }

    /** Connects a sender and takes it through ANNOUNCE, SETUP, RECORD and its volume; a
        sender that has a session already (it connects again) comes back to it. A sender
        may pause between the answer to its OPTIONS and its ANNOUNCE, as some do. */
    Sender connectSender(const std::string& dacpId, const std::string& name,
                         AlacFrameKind kind = AlacFrameKind::encoded, SignalFunction signal = makeSignal,
                         const char* from = "127.0.0.1",
                         std::chrono::milliseconds pauseAfterOptions = std::chrono::milliseconds(0))
    {
        ScriptedSender::Identity identity;
        identity.dacpId = dacpId;
        identity.name = name;
        identity.from = asio::ip::make_address(from);
        auto& sender = *senders.emplace_back(
            std::make_unique<ScriptedSender>(asio::ip::make_address("127.0.0.1"), server->getPort(), identity));
        sender.frameKind = kind;
        sender.signal = signal;
        Sender s;
        s.sender = &sender;
        const auto ok = [](const std::optional<ScriptedSender::Response>& r) { return r && r->status == 200; };
        EXPECT_TRUE(ok(sender.options()));
        if (pauseAfterOptions.count() > 0)
            pumpFor(pauseAfterOptions);
        EXPECT_TRUE(ok(sender.announce()));
        EXPECT_TRUE(ok(sender.setup()));
        EXPECT_TRUE(ok(sender.record()));
        EXPECT_TRUE(ok(sender.setParameter("text/parameters", "volume: 0.000000\r\n")));
        EXPECT_TRUE(ok(sender.setParameter("text/parameters", "progress: 0/0/4000000000\r\n")));
        EXPECT_TRUE(pumpUntil([&] { return (s.session = findSession(dacpId)) != nullptr; }, std::chrono::seconds(5)));
        if (s.session == nullptr)
            return s;
        s.progress->subscription = s.session->subscribe(s.progress.get());
        s.port = s.session->getOrCreateRtpReceiver()->getPort();
        // The volume reaches the session through the message loop; the ramp starts from it.
        EXPECT_TRUE(pumpUntil([&] { return s.session->getVolume() == 1.0; }, std::chrono::seconds(5)));
        return s;
    }

    /** The session of a sender, found as the views find it: through the server's replay. */
    AirplayClientSession* findSession(const std::string& dacpId)
    {
        struct Finder : IAirplayServerSubscriber
        {
            DacpId id;
            IAirplayClient* found = nullptr;
            void onClientAdded(IAirplayClient& c) override { found = c.getDacpId() == id ? &c : found; }
        } finder;
        finder.id = DacpId::fromHex(dacpId);
        finder.subscription = server->subscribe(&finder);
        return dynamic_cast<AirplayClientSession*>(finder.found);
    }

    /** Pulls the mix in blocks of `blockFrames` and appends both channels to `left`/`right`. */
    void pull(std::size_t frames, int blockFrames)
    {
        juce::AudioBuffer<float> block(2, blockFrames);
        for (std::size_t done = 0; done < frames; done += (std::size_t) blockFrames)
        {
            block.clear();
            countingAllocations = countAudioAllocations;
            server->getNextAudioBlock(juce::AudioSourceChannelInfo(block));
            countingAllocations = false;
            left.insert(left.end(), block.getReadPointer(0), block.getReadPointer(0) + blockFrames);
            right.insert(right.end(), block.getReadPointer(1), block.getReadPointer(1) + blockFrames);
        }
    }

    NetworkLog log; // before the network context
    ScriptedDnsSdBackend backend;
    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::create(backend);
    // Senders outlive the server: a sender that leaves first makes its connection post
    // while the test tears the message loop down.
    std::vector<std::unique_ptr<ScriptedSender>> senders;
    std::unique_ptr<AirplayServer> server;
    std::vector<float> left, right; // what was pulled
    /** While set, allocations on the pulling thread inside the server are counted
        (`allocationsCounted`): the audio path must make none. */
    bool countAudioAllocations = false;
};
} // namespace tandrel::test

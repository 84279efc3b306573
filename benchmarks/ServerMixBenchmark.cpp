// What the audio thread pays for the receiver's mix: the server's mixer pulling N client
// sessions (gain ramp, meter, and at 48 kHz the resampler), each over a stream that only
// copies prepared samples (the FIFO read itself is measured in SampleFifoBenchmark).
// Also the memory one session with its RTP receiver holds.

#include "LoopSource.h"
#include "airplay/AirplayClientSession.h"
#include "network/SharedIoContext.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int blockFrames = 512;


struct Mix
{
    explicit Mix(int sessions, double rate)
    {
        for (int i = 0; i < sessions; ++i)
        {
            auto& source = *sources.emplace_back(std::make_unique<LoopSource>());
            AirplayClientSession::Settings settings { controller, &source };
            auto& session = *this->sessions.emplace_back(
                std::make_unique<AirplayClientSession>(DacpId { (std::uint64_t) i + 1 }, soloState, settings));
            session.setAccessRestricted(false);
            session.rtspConnectionAnnounced(nullptr);
            session.setVolume(-6.0);
            mixer.addInputSource(&session, false);
        }
        mixer.prepareToPlay(blockFrames, rate);
    }

    ~Mix() { mixer.removeAllInputs(); }

    // Without a running message loop the shared controller never starts browsing.
    std::shared_ptr<DacpBrowserController> controller = DacpBrowserController::getSharedInstance();
    SharedSoloState soloState;
    std::vector<std::unique_ptr<LoopSource>> sources;
    std::vector<std::unique_ptr<AirplayClientSession>> sessions;
    juce::MixerAudioSource mixer;
};

void BM_ServerMix(benchmark::State& state)
{
    const auto sessions = (int) state.range(0);
    const auto rate = (double) state.range(1);
    Mix mix(sessions, rate);
    juce::AudioBuffer<float> block(2, blockFrames);
    for (auto _ : state)
    {
        mix.mixer.getNextAudioBlock(juce::AudioSourceChannelInfo(block));
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    // The share of the block's real-time period one block costs.
    const auto period = blockFrames / rate;
    state.counters["period_fraction"] =
        benchmark::Counter((double) state.iterations() * period, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServerMix)
    ->ArgsProduct({ { 1, 4, 16 }, { 44'100, 48'000 } })
    ->ArgNames({ "sessions", "rate" })
    ->Unit(benchmark::kMicrosecond);

void BM_SessionMemory(benchmark::State& state)
{
    auto controller = DacpBrowserController::getSharedInstance();
    SharedSoloState soloState;
    getSharedIoContext();
    double bytes = 0;
    for (auto _ : state)
    {
        const auto before = mallinfo2().uordblks;
        auto session = std::make_unique<AirplayClientSession>(DacpId { 1 }, soloState,
                                                              AirplayClientSession::Settings { controller, nullptr });
        session->getOrCreateRtpReceiver();
        session->prepareToPlay(blockFrames, 48'000.0);
        bytes = (double) (mallinfo2().uordblks - before);
        benchmark::DoNotOptimize(session.get());
    }
    state.counters["bytes_per_session"] = bytes;
}
BENCHMARK(BM_SessionMemory)->Iterations(20)->Unit(benchmark::kMillisecond);
} // namespace

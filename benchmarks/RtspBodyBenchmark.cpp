// What the RTSP connection's work on a request body costs a network thread: the text of a
// SET_PARAMETER text/parameters body, the SDP body of an ANNOUNCE, and the attribute store
// under it. Each should grow linearly with the body; the references show the per-byte
// append and the name search that the receiver no longer does.

#include "airplay/PeerText.h"
#include "airplay/SdpAttributes.h"
#include "airplay/SessionDescription.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

namespace
{
void BM_Latin1PeerText(benchmark::State& state)
{
    const std::string body(static_cast<std::size_t>(state.range(0)), '\xE9');
    for (auto _ : state)
        benchmark::DoNotOptimize(
            latin1PeerText(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Latin1PeerText)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

/** The conversion as it was: one appended character per byte. */
void BM_AppendPerByteReference(benchmark::State& state)
{
    const std::string body(static_cast<std::size_t>(state.range(0)), '\xE9');
    for (auto _ : state)
    {
        juce::String text;
        text.preallocateBytes(body.size());
        for (const auto byte : body)
            text += static_cast<juce::juce_wchar>(static_cast<std::uint8_t>(byte));
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AppendPerByteReference)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

/** A body of `size` bytes: attribute lines cycling through `names` names. */
std::string attributeLines(std::size_t size, int names)
{
    std::string body;
    for (int i = 0; body.size() < size; i = (i + 1) % names)
        body += fmt::format("a=name{}:96 352 0 16 40 10 14 2 255 0 0 44100\r\n", i);
    return body;
}

void parse(benchmark::State& state, const std::string& body)
{
    for (auto _ : state)
    {
        SessionDescription description;
        benchmark::DoNotOptimize(
            description.parse(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_SdpRealSender(benchmark::State& state)
{
    parse(state, "v=0\r\no=iTunes 3413821438 0 IN IP4 192.168.1.20\r\ns=iTunes\r\nc=IN IP4 192.168.1.20\r\n"
                 "t=0 0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 AppleLossless\r\n"
                 "a=fmtp:96 352 0 16 40 10 14 2 255 0 0 44100\r\n"
                 "a=rsaaeskey:" + std::string(342, 'A') + "\r\na=aesiv:" + std::string(22, 'B')
                     + "\r\na=min-latency:11025\r\n");
}
BENCHMARK(BM_SdpRealSender);

void BM_SdpOneNameRepeated(benchmark::State& state)
{
    parse(state, attributeLines(static_cast<std::size_t>(state.range(0)), 1));
}
BENCHMARK(BM_SdpOneNameRepeated)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_SdpAllNamesRepeated(benchmark::State& state)
{
    parse(state, attributeLines(static_cast<std::size_t>(state.range(0)), SessionDescription::maxAttributes));
}
BENCHMARK(BM_SdpAllNamesRepeated)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

/** Setting one attribute among `names`: the index, and the name search it replaced. */
template <typename Store>
void setAmong(benchmark::State& state)
{
    Store store;
    const auto names = static_cast<int>(state.range(0));
    for (int i = 0; i < names; ++i)
        store.set("name" + juce::String(i), "value");
    const juce::String last = "NAME" + juce::String(names - 1);
    for (auto _ : state)
    {
        if constexpr (std::is_same_v<Store, juce::StringPairArray>)
            benchmark::DoNotOptimize(store.getAllKeys().contains(last, true));
        else
            benchmark::DoNotOptimize(store.containsKey(last));
        store.set(last, "value");
    }
}

void BM_SdpAttributesSet(benchmark::State& state)
{
    setAmong<SdpAttributes>(state);
}
BENCHMARK(BM_SdpAttributesSet)->Arg(1)->Arg(16)->Arg(256);

void BM_StringPairArraySetReference(benchmark::State& state)
{
    setAmong<juce::StringPairArray>(state);
}
BENCHMARK(BM_StringPairArraySetReference)->Arg(1)->Arg(16)->Arg(256);
} // namespace

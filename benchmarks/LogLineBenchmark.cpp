// What one log call costs on a network thread: formatting a line with the system's
// pattern (the padded message column included) into a sink that discards it.

#include "qsl-common-cpp/logging/LoggingSetup.h"
#include "qsl-common-cpp/logging/LogText.h"

#include <benchmark/benchmark.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace
{
void BM_LogLineToNullSink(benchmark::State& state)
{
    auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
    spdlog::logger logger("bench", sink);
    logger.set_pattern("%Y-%m-%d %T.%f%z tid=%t [%^%=L%$] %-64v (%s:%#)");
    logger.set_level(spdlog::level::trace);

    int n = 0;
    for (auto _ : state)
        SPDLOG_LOGGER_CALL((&logger), spdlog::level::info, "RTSP request {} from {} handled", ++n, "127.0.0.1");
}
BENCHMARK(BM_LogLineToNullSink);

void BM_EscapePeerText(benchmark::State& state)
{
    const std::string text = "iTunes/12.8 (Macintosh; OS X 10.13.6)\r\nX-Evil: \x01\x02\xff tail";
    for (auto _ : state)
        benchmark::DoNotOptimize(qsl::escapeForLog(text));
}
BENCHMARK(BM_EscapePeerText);
} // namespace

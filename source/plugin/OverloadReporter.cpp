/*
 * Passes the highest over-limit block load from the audio thread to the message-thread timer
 * through one relaxed atomic.
 */
#include "plugin/OverloadReporter.h"

#include "qsl-common-cpp/logging/Log.h"

OverloadReporter::~OverloadReporter()
{
    stopTimer();
}

void OverloadReporter::startReporting(std::chrono::milliseconds interval)
{
    startTimer(static_cast<int>(interval.count()));
}

void OverloadReporter::blockLoad(double percent) noexcept
{
    // Negated so a NaN load is dropped too; exactly 50 percent is no overload.
    if (!(percent > limitPercent))
        return;
    auto highest = highestOverload.load(std::memory_order_relaxed);
    // A failed exchange reloads `highest`; the loop stops once the stored maximum is at least
    // `percent`.
    while (percent > highest
           && !highestOverload.compare_exchange_weak(highest, percent, std::memory_order_relaxed))
    {
    }
}

void OverloadReporter::reportPending()
{
    const auto highest = highestOverload.exchange(0.0, std::memory_order_relaxed);
    if (highest > limitPercent)
        LOG_WARN("Audio processor overload ({})", highest);
    if (otherReports)
        otherReports();
}

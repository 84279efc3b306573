#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <functional>

/** Carries the audio thread's overload findings to the log.

    The audio thread only records the load of each block (`blockLoad`, lock-free); the
    message thread logs the highest load over the limit at most once per report interval,
    so an overloaded host gets one line a second, not one per block. */
class OverloadReporter : private juce::Timer
{
public:
    /** Loads strictly above this percentage are overloads. */
    static constexpr double limitPercent = 50.0;
    static constexpr int reportIntervalMs = 1000;

    OverloadReporter() = default;
    ~OverloadReporter() override;

    /** Starts the periodic report (every `reportIntervalMs` unless a test asks for
        another pace). Message thread. */
    void startReporting(std::chrono::milliseconds interval = std::chrono::milliseconds(reportIntervalMs));

    /** Audio thread, once per block: never logs, allocates or blocks. */
    void blockLoad(double percent) noexcept;

    /** Other findings of the audio thread, logged at the same pace: called on the message
        thread at every report (the senders' stream troubles). Set it before reporting
        starts; whatever it reaches must outlive the reporter. */
    void alsoReport(std::function<void()> report) { otherReports = std::move(report); }

    /** Logs "Audio processor overload ({})" with the highest load recorded over the limit
        since the last report, if any, then the other findings. Message thread; the timer
        calls it. */
    void reportPending();

private:
    void timerCallback() override { reportPending(); }

    // Highest load over the limit since the last report; 0 when there was none.
    std::atomic<double> highestOverload { 0.0 };
    std::function<void()> otherReports;

    JUCE_DECLARE_NON_COPYABLE(OverloadReporter)
};

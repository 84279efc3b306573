#pragma once

#include <chrono>
#include <functional>

namespace tandrel::test
{
/** Runs the message loop (when called on the message thread; otherwise just waits) until
    the condition holds or the time-out passes. Returns the condition's last value. */
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

/** Runs the message loop until everything posted before the call has been delivered (a
    button's click, a slider's asynchronous notification), so that a test can check that
    something did not happen without waiting out a time-out. Message thread only. */
bool runPostedMessages(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

/** Runs the message loop for the given time, delivering whatever was posted. */
void pumpFor(std::chrono::milliseconds duration);
} // namespace tandrel::test

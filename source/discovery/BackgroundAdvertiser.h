#pragma once

#include "discovery/Advertisement.h"
#include "discovery/Backend.h"
#include "discovery/BonjourAdvertiser.h"
#include "discovery/IAdvertiser.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace dnssd
{
/** Keeps one service instance advertised from a thread of its own, so that no caller ever
    waits for the DNS-SD service (registering takes the service about a second of probing,
    and a hung service takes the full answer time-out): advertise, updateTxtRecord, stop and
    renew only leave a request for the thread and return.

    The thread registers what was asked last; a newer request ends the wait for the answer
    to an older one. It reports every registration it makes, the one asked for and those it
    makes again on renew, through the outcome callback, on its own thread. Renew takes in
    what the service said since and registers again what the service lost, or what could
    not be registered while the service was away or did not answer, once it answers.

    The thread starts with the first advertise, so an advertiser that never advertises costs
    nothing; destruction withdraws the advertisement and ends the thread. */
class BackgroundAdvertiser final : public IAdvertiser
{
public:
    explicit BackgroundAdvertiser(Backend& backend = Backend::getDefault(),
                                  std::chrono::milliseconds answerTimeout = BonjourAdvertiser::defaultAnswerTimeout);
    ~BackgroundAdvertiser() override;

    BackgroundAdvertiser(const BackgroundAdvertiser&) = delete;
    BackgroundAdvertiser& operator=(const BackgroundAdvertiser&) = delete;

    /** Leaves the request and returns no error; the outcome goes to the callback. Fails
        only when the thread cannot be started (kNoMemory). */
    Error advertise(const std::string& type, const char* name, const char* domain, uint16_t port,
                    const std::map<std::string, std::string>& txtRecord) override;

    /** Leaves the request for the current registration and returns no error;
        kBadReference before anything was advertised. */
    Error updateTxtRecord(const std::map<std::string, std::string>& txtRecord) override;

    void stop() override;
    void renew() override;
    void onAdvertiserErrorAsync(const Error&) override {}
    void setOutcomeCallback(OutcomeCallback callback) override;

    /** Waits until the thread has carried out every request left so far; false when that
        took longer than `timeout`. */
    bool waitUntilIdle(std::chrono::milliseconds timeout);

private:
    void run() noexcept;
    void serve(BonjourAdvertiser& advertiser);
    void report(const Outcome& outcome) noexcept;
    bool hasNewerChange();
    /** A request waits for the thread; the caller holds `mutex`. */
    bool hasRequest() const noexcept;

    Backend& backend;
    const std::chrono::milliseconds answerTimeout;

    std::mutex mutex;
    std::condition_variable changed;
    OutcomeCallback outcomeCallback;
    /** The advertisement to register next. */
    std::optional<Advertisement> pendingChange;
    /** stop was called since the thread last looked: what is registered goes first. */
    bool pendingWithdraw = false;
    std::optional<std::map<std::string, std::string>> pendingTxtRecord;
    bool renewRequested = false;
    bool quitting = false;
    /** The thread is carrying out a request. */
    bool busy = false;
    std::thread thread;
};
} // namespace dnssd

#pragma once

#include "discovery/Advertisement.h"
#include "discovery/Backend.h"
#include "discovery/IAdvertiser.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace dnssd
{
/** Registers one service instance with the DNS-SD service and keeps it registered until
    stop, a later advertise, or destruction. It has no thread: advertise waits on the calling
    thread for the service's answer to the registration, at most `answerTimeout`. */
class BonjourAdvertiser : public IAdvertiser
{
public:
    static constexpr std::chrono::milliseconds defaultAnswerTimeout { 2000 };

    explicit BonjourAdvertiser(Backend& backend = Backend::getDefault(),
                               std::chrono::milliseconds answerTimeout = defaultAnswerTimeout);
    ~BonjourAdvertiser() override;

    BonjourAdvertiser(const BonjourAdvertiser&) = delete;
    BonjourAdvertiser& operator=(const BonjourAdvertiser&) = delete;

    /** Registers the instance and waits for the service's answer. Returns the error when the
        registration is refused at once (the previous registration stays, unless it was of
        the same instance), when the answer refuses it (after onAdvertiserErrorAsync; no
        registration is left), or when no answer comes in time (kTimeout; no registration is
        left). Advertising the instance already registered (same type, name and domain, as
        DNS compares them) withdraws the registration first, so that the service does not
        take the new one for a rival and rename it; when the service does not answer, the
        registration stays and its error is returned.

        What was asked last is what the advertiser keeps: when it could not be registered
        because the service did not answer or was not there, renew registers it once the
        service answers. */
    Error advertise(const std::string& type, const char* name, const char* domain, uint16_t port,
                    const std::map<std::string, std::string>& txtRecord) override;

    Error updateTxtRecord(const std::map<std::string, std::string>& txtRecord) override;
    void stop() override;
    void onAdvertiserErrorAsync(const Error&) override {}

    /** Takes in, without waiting, what the service said about the registration since; a
        registration that the service lost (it stopped or restarted), or one that could not
        be made while the service did not answer, is registered as soon as the service
        answers. Call it now and then on the advertising thread. */
    void renew() override { renewAndTell(); }

    /** renew, telling the outcome of the registration it made again (none when it made
        none). */
    std::optional<Error> renewAndTell();

    /** The instance name the service answered with for the current registration: the
        name asked for, or another one after a conflict. Empty before an answer. */
    const std::string& getRegisteredName() const noexcept { return registeredName; }

    /** Asked between short waits for the service's answer; when it returns true, the wait
        ends as if no answer had come (kTimeout, the registration withdrawn). Lets a thread
        that advertises give up a wait that a newer request has made pointless. */
    void giveUpWaitingWhen(std::function<bool()> condition) { giveUpWaiting = std::move(condition); }

private:
    /** What identifies a registered instance to the DNS-SD service. */
    struct Instance
    {
        std::string type;
        std::optional<std::string> name;
        std::optional<std::string> domain;

        bool operator==(const Instance& other) const;
    };

    /** Registers `wanted`. */
    Error registerWanted();
    Error waitForRegisterAnswer();
    void withdraw();
    /** Failures that say nothing against the advertisement itself: the service was not
        there or did not answer. Only those are tried again. */
    static bool isWorthRetrying(const Error& error) noexcept;

    Backend& backend;
    const std::chrono::milliseconds answerTimeout;
    std::function<bool()> giveUpWaiting;
    std::optional<int> registerAnswer;
    std::string registeredName;
    ScopedServiceRef<Registration> registration;
    /** The instance of `registration`. */
    Instance registeredInstance;
    /** What was last advertised, set by every advertise and cleared by stop: what renew
        keeps alive. */
    std::optional<Advertisement> wanted;
    /** `registration` is `wanted`, registered and answered. */
    bool wantedIsRegistered = false;
    /** Why `wanted` is not registered, when it is not. */
    Error lastFailure;
};
} // namespace dnssd

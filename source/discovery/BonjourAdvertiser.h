#pragma once

#include "discovery/Backend.h"
#include "discovery/IAdvertiser.h"

#include <chrono>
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
        registration stays and its error is returned. */
    Error advertise(const std::string& type, const char* name, const char* domain, uint16_t port,
                    const std::map<std::string, std::string>& txtRecord) override;

    Error updateTxtRecord(const std::map<std::string, std::string>& txtRecord) override;
    void stop() override;
    void onAdvertiserErrorAsync(const Error&) override {}

private:
    /** What identifies a registered instance to the DNS-SD service. */
    struct Instance
    {
        std::string type;
        std::optional<std::string> name;
        std::optional<std::string> domain;

        bool operator==(const Instance& other) const;
    };

    Error waitForRegisterAnswer();

    Backend& backend;
    const std::chrono::milliseconds answerTimeout;
    std::optional<int> registerAnswer;
    ScopedServiceRef<Registration> registration;
    /** The instance of `registration`. */
    Instance registeredInstance;
};
} // namespace dnssd

#include "discovery/BonjourAdvertiser.h"

#include "discovery/FullName.h"
#include "discovery/TxtRecord.h"

namespace dnssd
{
namespace
{
std::optional<std::string> optionalText(const char* text)
{
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}
} // namespace

bool BonjourAdvertiser::Instance::operator==(const Instance& other) const
{
    return sameDnsName(type, other.type) && sameDnsName(name, other.name) && sameDnsName(domain, other.domain);
}

BonjourAdvertiser::BonjourAdvertiser(Backend& backendToUse, std::chrono::milliseconds timeout)
    : backend(backendToUse)
    , answerTimeout(timeout)
{
}

BonjourAdvertiser::~BonjourAdvertiser() = default;

Error BonjourAdvertiser::advertise(const std::string& type, const char* name, const char* domain, uint16_t port,
                                   const std::map<std::string, std::string>& txtRecord)
{
    Instance instance { type, optionalText(name), optionalText(domain) };

    // The same instance registered beside the current one would collide with it, and the
    // service would rename the new one ("name #2"): the current one goes first. Withdrawing
    // waits for the service, so a service that does not answer keeps what it has.
    if (registration != nullptr && registeredInstance == instance)
    {
        uint32_t version = 0;

        if (const auto result = backend.getDaemonVersion(version); result != kNoError)
            return Error(result);

        stop();
    }

    ScopedServiceRef<Registration> newRegistration;
    registerAnswer.reset();
    const auto result = backend.registerService(
        type, name, domain, port, makeTxtRecord(txtRecord),
        [this](const RegisterAnswer& answer) { registerAnswer = answer.error; }, newRegistration);

    if (result != kNoError)
        return Error(result);

    registration = std::move(newRegistration);
    registeredInstance = std::move(instance);

    return waitForRegisterAnswer();
}

Error BonjourAdvertiser::waitForRegisterAnswer()
{
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;

    while (! registerAnswer.has_value())
    {
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());

        const auto waited = remaining.count() > 0 ? registration->waitForAnswers(remaining) : WaitResult::timedOut;

        if (waited != WaitResult::ready)
        {
            // No answer: a registration in an unknown state is withdrawn, so that the result
            // and the advertisement agree.
            stop();
            return Error(waited == WaitResult::timedOut ? kTimeout : kUnknown);
        }

        if (const auto result = registration->processResult(); result != kNoError)
        {
            stop();
            return Error(result);
        }
    }

    const Error answer(*registerAnswer);

    if (answer.hasError())
    {
        onAdvertiserErrorAsync(answer);
        stop();
    }

    return answer;
}

Error BonjourAdvertiser::updateTxtRecord(const std::map<std::string, std::string>& txtRecord)
{
    if (registration == nullptr)
        return Error(kBadReference);

    return Error(registration->updateTxtRecord(makeTxtRecord(txtRecord)));
}

void BonjourAdvertiser::stop()
{
    registration.reset();
}
} // namespace dnssd

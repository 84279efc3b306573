/*
 * Keeps one DNS-SD registration in line with the last advertised request, `wanted`. registerWanted
 * registers it, then blocks in waitForRegisterAnswer until the register callback fills
 * `registerAnswer`, the deadline passes or the give-up hook fires. `wantedIsRegistered` and
 * `lastFailure` record whether `registration` matches `wanted` and, if not, why. renewAndTell
 * drains queued answers without waiting, resets a registration the service reported lost, and
 * registers `wanted` again when the last failure is one worth retrying. stop clears `wanted`, so
 * renew has nothing to restore.
 */
#include "discovery/BonjourAdvertiser.h"

#include "discovery/FullName.h"
#include "discovery/TxtRecord.h"

#include <algorithm>

namespace dnssd
{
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
    // `wanted` is replaced before any attempt, so even a failed advertise leaves it as what renew
    // retries.
    wanted = Advertisement::of(type, name, domain, port, txtRecord);
    wantedIsRegistered = false;
    return registerWanted();
}

Error BonjourAdvertiser::registerWanted()
{
    // Every failure is recorded so that renewAndTell can decide through isWorthRetrying whether to
    // try again.
    const auto failed = [this](Error error) {
        lastFailure = error;
        return error;
    };

    Instance instance { wanted->type, wanted->name, wanted->domain };

    // The same instance registered beside the current one would collide with it, and the
    // service would rename the new one ("name #2"): the current one goes first. Withdrawing
    // waits for the service, so a service that does not answer keeps what it has.
    if (registration != nullptr && registeredInstance == instance)
    {
        uint32_t version = 0;

        // Only the result matters here; the version is unused. The call serves as a check that the
        // service answers before anything is withdrawn.
        if (const auto result = backend.getDaemonVersion(version); result != kNoError)
            return failed(Error(result));

        withdraw();
    }

    ScopedServiceRef<Registration> newRegistration;
    // Clearing `registerAnswer` first makes waitForRegisterAnswer wait for this registration's
    // answer only.
    registerAnswer.reset();
    const auto result = backend.registerService(
        wanted->type, wanted->nameOrNull(), wanted->domainOrNull(), wanted->port, makeTxtRecord(wanted->txtRecord),
        [this](const RegisterAnswer& answer) {
            // The answer's name is recorded only on success, so `registeredName` holds the name
            // the service actually used, which may differ from the one asked for after a conflict.
            registerAnswer = answer.error;
            if (answer.error == kNoError)
                registeredName = answer.name;
        },
        newRegistration);

    // On immediate refusal `newRegistration` is dropped. A previous registration of another
    // instance stays in place.
    if (result != kNoError)
        return failed(Error(result));

    registration = std::move(newRegistration);
    registeredInstance = std::move(instance);
    registeredName.clear();

    // Every error path of waitForRegisterAnswer has already withdrawn the registration.
    auto answer = waitForRegisterAnswer();
    if (answer.hasError())
        return failed(answer);

    wantedIsRegistered = true;
    lastFailure = {};
    return answer;
}

std::optional<Error> BonjourAdvertiser::renewAndTell()
{
    if (registration != nullptr)
    {
        // Only answers that arrive from here on are examined.
        registerAnswer.reset();

        // A zero wait polls without blocking, and the loop drains every queued answer. It stops at
        // the first processing error.
        while (registration->waitForAnswers(std::chrono::milliseconds(0)) == WaitResult::ready)
            if (registration->processResult() != kNoError)
                break;

        if (registerAnswer.has_value() && *registerAnswer != kNoError)
        {
            // The service lost the registration; it is made again once the service is back.
            if (wantedIsRegistered)
                lastFailure = Error(*registerAnswer);

            wantedIsRegistered = false;
            withdraw();
        }
    }

    // A refusal such as a bad type is never retried. Only service absence, timeouts and similar
    // failures are.
    if (! wanted.has_value() || wantedIsRegistered || ! isWorthRetrying(lastFailure))
        return std::nullopt;

    uint32_t version = 0;

    // Checking the service first keeps an absent service from costing a full answer timeout. In
    // that case no outcome is returned.
    if (backend.getDaemonVersion(version) != kNoError)
        return std::nullopt;

    return registerWanted();
}

bool BonjourAdvertiser::isWorthRetrying(const Error& error) noexcept
{
    switch (error.code)
    {
        // kNoError counts as retryable: a `wanted` that is not registered but has no recorded
        // failure is registered again.
        case kNoError:
        case kServiceNotRunning:
        case kTimeout:
        case kUnknown:
        case kBadState:
        case kNoMemory: return true;
        default: return false;
    }
}

Error BonjourAdvertiser::waitForRegisterAnswer()
{
    // Short waits when a newer request may make this one pointless.
    constexpr std::chrono::milliseconds slice { 50 };
    // The deadline is fixed once, so waiting in slices never extends the total wait beyond
    // `answerTimeout`.
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;

    while (! registerAnswer.has_value())
    {
        // Rounding up keeps a fractional remainder waiting: for example, 0.4 ms left becomes 1 ms
        // rather than 0.
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto giveUp = giveUpWaiting && giveUpWaiting();
        // With a give-up hook the wait is cut into slices of at most 50 ms, with the hook checked
        // between them. A 2000 ms timeout therefore gives up to 40 slices.
        const auto thisWait = giveUpWaiting ? std::min(remaining, slice) : remaining;

        // When the deadline has passed or the hook says to give up, no wait is made and the result
        // counts as timed out.
        auto waited = remaining.count() > 0 && ! giveUp ? registration->waitForAnswers(thisWait) : WaitResult::timedOut;

        // A slice that timed out with time still left loops again. Once the slice equals what
        // remains, a timeout is final.
        if (waited == WaitResult::timedOut && thisWait < remaining && ! giveUp)
            continue;

        if (waited != WaitResult::ready)
        {
            // No answer: a registration in an unknown state is withdrawn, so that the result
            // and the advertisement agree.
            withdraw();
            return Error(waited == WaitResult::timedOut ? kTimeout : kUnknown);
        }

        // processResult runs the register callback, which may fill `registerAnswer` and end the
        // loop.
        if (const auto result = registration->processResult(); result != kNoError)
        {
            withdraw();
            return Error(result);
        }
    }

    const Error answer(*registerAnswer);

    if (answer.hasError())
    {
        onAdvertiserErrorAsync(answer);
        withdraw();
    }

    return answer;
}

Error BonjourAdvertiser::updateTxtRecord(const std::map<std::string, std::string>& txtRecord)
{
    // The record is not stored in `wanted`, so a later registration by renew uses the TXT record
    // of the last advertise.
    if (registration == nullptr)
        return Error(kBadReference);

    return Error(registration->updateTxtRecord(makeTxtRecord(txtRecord)));
}

void BonjourAdvertiser::stop()
{
    // Clearing `wanted` and `lastFailure` keeps renew from registering anything after a stop.
    wanted.reset();
    wantedIsRegistered = false;
    lastFailure = {};
    withdraw();
}

void BonjourAdvertiser::withdraw()
{
    registration.reset();
}
} // namespace dnssd

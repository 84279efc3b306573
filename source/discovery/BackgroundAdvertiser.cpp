/*
 * Carries out DNS-SD advertising requests on a worker thread. Each public call records its request
 * in the pending fields under `mutex`, then signals `changed`. The worker (run, then serve) takes
 * every pending field at once, clears them and applies them to a BonjourAdvertiser that only it
 * touches. The worker is created by the first advertise and runs until the destructor sets
 * `quitting`. The advertiser's give-up hook polls hasNewerChange, so a newer advertise, a stop or
 * quitting cuts short a wait for the service. `busy` and hasRequest together tell waitUntilIdle
 * when every request left so far has been carried out.
 */
#include "discovery/BackgroundAdvertiser.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace dnssd
{
BackgroundAdvertiser::BackgroundAdvertiser(Backend& backendToUse, std::chrono::milliseconds timeout)
    : backend(backendToUse)
    , answerTimeout(timeout)
{
}

BackgroundAdvertiser::~BackgroundAdvertiser()
{
    {
        // `quitting` is set under the lock so that the worker's wait predicate cannot miss it. It
        // also makes hasNewerChange true, which ends any answer wait in progress within one slice.
        const std::lock_guard lock(mutex);
        quitting = true;
    }
    changed.notify_all();

    if (thread.joinable())
        thread.join();
}

Error BackgroundAdvertiser::advertise(const std::string& type, const char* name, const char* domain, uint16_t port,
                                      const std::map<std::string, std::string>& txtRecord)
{
    auto request = Advertisement::of(type, name, domain, port, txtRecord);
    {
        const std::lock_guard lock(mutex);
        // A later advertise replaces one the worker has not taken yet; only the last one is
        // registered.
        pendingChange = std::move(request);

        // The thread object stays joinable until the destructor joins it, so the worker is started
        // at most once.
        if (! thread.joinable())
        {
            try
            {
                thread = std::thread([this] { run(); });
            }
            catch (const std::system_error&)
            {
                // The request is dropped so that nothing is left pending without a thread to take
                // it.
                pendingChange.reset();
                return Error(kNoMemory);
            }
        }
    }
    changed.notify_all();
    return {};
}

Error BackgroundAdvertiser::updateTxtRecord(const std::map<std::string, std::string>& txtRecord)
{
    {
        const std::lock_guard lock(mutex);

        if (! thread.joinable())
            return Error(kBadReference);

        // Only the latest TXT record left before the worker looks is applied.
        pendingTxtRecord = txtRecord;
    }
    changed.notify_all();
    return {};
}

void BackgroundAdvertiser::stop()
{
    {
        const std::lock_guard lock(mutex);

        if (! thread.joinable())
            return;

        pendingWithdraw = true;
        // Discarding the untaken advertise and TXT record means a stop undoes any request made
        // before it. `pendingWithdraw` makes serve stop the advertiser itself.
        pendingChange.reset();
        pendingTxtRecord.reset();
    }
    changed.notify_all();
}

void BackgroundAdvertiser::renew()
{
    {
        const std::lock_guard lock(mutex);

        if (! thread.joinable())
            return;

        renewRequested = true;
    }
    changed.notify_all();
}

void BackgroundAdvertiser::setOutcomeCallback(OutcomeCallback callback)
{
    const std::lock_guard lock(mutex);
    outcomeCallback = std::move(callback);
}

bool BackgroundAdvertiser::waitUntilIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    // The wait is on the same condition variable that serve notifies whenever it clears `busy`.
    // Before the first advertise nothing is busy or pending, so this returns true at once.
    return changed.wait_for(lock, timeout, [this] { return ! busy && ! hasRequest(); });
}

bool BackgroundAdvertiser::hasRequest() const noexcept
{
    return pendingChange.has_value() || pendingWithdraw || pendingTxtRecord.has_value() || renewRequested;
}

bool BackgroundAdvertiser::hasNewerChange()
{
    const std::lock_guard lock(mutex);
    // TXT updates and renews are left out because they do not replace the advertisement being
    // waited on. This takes the lock itself, because the worker calls it without holding `mutex`.
    return quitting || pendingChange.has_value() || pendingWithdraw;
}

void BackgroundAdvertiser::run() noexcept
{
    pthread_setname_np(pthread_self(), "DNS-SD register");

    try
    {
        // The advertiser lives only on this thread, so all of its calls come from one thread.
        BonjourAdvertiser advertiser(backend, answerTimeout);
        // A rename, a stop or the end need not wait for the answer to what they replace.
        advertiser.giveUpWaitingWhen([this] { return hasNewerChange(); });
        serve(advertiser);
        // Stopping after serve returns withdraws whatever is still registered before the thread
        // ends.
        advertiser.stop();
    }
    catch (...)
    {
        // Nothing leaves this thread; the advertisement ends with it.
    }

    const std::lock_guard lock(mutex);
    busy = false;
    changed.notify_all();
}

void BackgroundAdvertiser::serve(BonjourAdvertiser& advertiser)
{
    std::string nameAsked;
    // A failed attempt reports an empty registered name together with the name that was asked for.
    const auto outcomeOf = [&](const Error& error) -> Outcome {
        return { nameAsked, error.hasError() ? std::string() : advertiser.getRegisteredName(), error };
    };

    for (;;)
    {
        std::optional<Advertisement> change;
        std::optional<std::map<std::string, std::string>> txtRecord;
        bool withdrawing = false;
        bool renewing = false;
        {
            std::unique_lock lock(mutex);
            // Clearing `busy` and notifying before the wait tells waitUntilIdle that the previous
            // batch is done.
            busy = false;
            changed.notify_all();
            changed.wait(lock, [this] { return quitting || hasRequest(); });

            if (quitting)
                return;

            // All pending fields are taken together and `busy` is set before the lock is released.
            // This way waitUntilIdle never sees an idle moment between taking a batch and carrying
            // it out.
            change = std::exchange(pendingChange, std::nullopt);
            withdrawing = std::exchange(pendingWithdraw, false);
            txtRecord = std::exchange(pendingTxtRecord, std::nullopt);
            renewing = std::exchange(renewRequested, false);
            busy = true;
        }

        // Withdrawing comes before registering. When advertise follows stop in one batch, the old
        // registration goes first and the new one is made afterwards.
        if (withdrawing)
            advertiser.stop();

        if (change.has_value())
        {
            // `nameAsked` is kept across iterations, so outcomes of later renews carry the name
            // last asked for.
            nameAsked = change->name.value_or(std::string());
            const auto error = advertiser.advertise(change->type, change->nameOrNull(), change->domainOrNull(),
                                                    change->port, change->txtRecord);

            // A wait given up for a newer request is no outcome of its own.
            if (! (error.code == kTimeout && hasNewerChange()))
                report(outcomeOf(error));
        }
        else if (renewing && ! withdrawing)
        {
            // A renew reports only when renewAndTell actually registered again, that is when it
            // has a value. A batch with a new advertisement skips the renew.
            if (const auto error = advertiser.renewAndTell(); error.has_value() && ! hasNewerChange())
                report(outcomeOf(*error));
        }

        // The TXT record is applied after any new registration, so it reaches the current one. Its
        // result is not reported.
        if (txtRecord.has_value())
            advertiser.updateTxtRecord(*txtRecord);
    }
}

void BackgroundAdvertiser::report(const Outcome& outcome) noexcept
{
    try
    {
        // The callback is copied under the lock and called outside it. A callback may therefore
        // call this object's methods without deadlocking on the non-recursive mutex.
        OutcomeCallback callback;
        {
            const std::lock_guard lock(mutex);
            callback = outcomeCallback;
        }

        if (callback)
            callback(outcome);
    }
    catch (...)
    {
    }
}
} // namespace dnssd

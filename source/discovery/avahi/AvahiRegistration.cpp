/*
 * Advertises one service through an Avahi client and entry group on an event loop of its own.
 * create first asks the daemon for its version with a bounded wait, then, holding the loop's
 * mutex, start parses the TXT record, opens the client, picks the name, and adds and commits the
 * service. Outcomes arrive later through onGroupState and onClientState, which pass them to the
 * callback through answer, and a name collision leads to a renamed, republished service. The owner
 * drives this by calling waitForAnswers and then processResult.
 */
#include "discovery/avahi/AvahiRegistration.h"

#include "discovery/Error.h"
#include "discovery/avahi/AvahiBackend.h"
#include "discovery/avahi/AvahiDaemonQuery.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <memory>
#include <utility>

namespace dnssd
{
namespace
{
/** Alternative names tried, one after the other, before a conflict is given up. */
constexpr int maxRenames = 20;

// Empty bytes give a null list, which Avahi treats as no TXT entries; otherwise the caller owns
// the parsed list and frees it with avahi_string_list_free.
int toStringList(const TxtRecordBytes& bytes, AvahiStringList*& list)
{
    list = nullptr;

    if (bytes.empty())
        return AVAHI_OK;

    return avahi_string_list_parse(bytes.data(), bytes.size(), &list) == 0 ? AVAHI_OK : AVAHI_ERR_INVALID_RECORD;
}
} // namespace

int AvahiRegistration::create(const std::string& type, const char* name, const char* domain, uint16_t port,
                              const TxtRecordBytes& txtRecord, RegisterCallback callback,
                              std::chrono::milliseconds daemonTimeout, ScopedServiceRef<Registration>& registration)
{
    // Every call below waits up to 25 s for the daemon; a daemon that does not answer now is
    // not waited for.
    std::string version;

    // These failures are already DNS-SD error codes and are returned as they are.
    if (const auto error = queryDaemonVersion(daemonTimeout, version); error != kNoError)
        return error;

    std::unique_ptr<AvahiRegistration> created(new AvahiRegistration(
        type, domain != nullptr ? std::optional<std::string>(domain) : std::nullopt, port, std::move(callback)));

    if (! created->loop.isValid())
        return kNoMemory;

    // The lock is declared after created, so on every return it unlocks before created frees the
    // object that owns the mutex.
    const std::lock_guard lock(created->loop.getMutex());

    if (const auto error = created->start(name, txtRecord); error != AVAHI_OK)
        return AvahiBackend::toDnsSdError(error);

    registration = std::move(created);
    return kNoError;
}

AvahiRegistration::AvahiRegistration(std::string serviceType, std::optional<std::string> serviceDomain,
                                     uint16_t servicePort, RegisterCallback answerCallback)
    : type(std::move(serviceType))
    , domain(std::move(serviceDomain))
    , port(servicePort)
    , callback(std::move(answerCallback))
{
}

AvahiRegistration::~AvahiRegistration()
{
    const std::lock_guard lock(loop.getMutex());

    // Freeing the client closes its bus connection first, and the daemon then drops the
    // client's entry groups, which withdraws the advertisement. Freeing the group on its
    // own would ask the daemon and wait libdbus's 25 s for a daemon that has hung.
    if (client != nullptr)
        avahi_client_free(client);

    avahi_string_list_free(txt);
}

int AvahiRegistration::start(const char* requestedName, const TxtRecordBytes& txtRecord)
{
    if (const auto error = toStringList(txtRecord, txt); error != AVAHI_OK)
        return error;

    int error = AVAHI_OK;

    // Without NO_FAIL a missing daemon is reported at once.
    client = avahi_client_new(loop.getPoll(), AvahiClientFlags(0), &AvahiRegistration::onClientState, this, &error);

    if (client == nullptr)
        return error != AVAHI_OK ? error : AVAHI_ERR_FAILURE;

    // A null or empty name takes the host's own name; if Avahi reports none, the name stays empty.
    if (requestedName != nullptr && *requestedName != '\0')
        name = requestedName;
    else if (const auto* hostName = avahi_client_get_host_name(client); hostName != nullptr)
        name = hostName;

    group = avahi_entry_group_new(client, &AvahiRegistration::onGroupState, this);

    if (group == nullptr)
        return avahi_client_errno(client);

    return publish();
}

int AvahiRegistration::publish()
{
    for (int attempt = 0;; ++attempt)
    {
        const auto error = avahi_entry_group_add_service_strlst(
            group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(), type.c_str(),
            domain ? domain->c_str() : nullptr, nullptr, port, txt);

        // At most maxRenames alternatives are tried, so up to 21 add calls;
        // avahi_alternative_service_name turns "Printer" into "Printer #2", then "Printer #3".
        if (error == AVAHI_ERR_COLLISION && attempt < maxRenames && takeAlternativeName())
            continue;

        if (error != AVAHI_OK)
            return error;

        // Success here only means the request went out; the outcome comes later through
        // onGroupState.
        return avahi_entry_group_commit(group);
    }
}

bool AvahiRegistration::takeAlternativeName()
{
    const std::unique_ptr<char, void (*)(void*)> alternative(avahi_alternative_service_name(name.c_str()), &avahi_free);

    if (alternative == nullptr)
        return false;

    name = alternative.get();
    return true;
}

void AvahiRegistration::renameAfterConflict()
{
    if (! takeAlternativeName())
    {
        answer(kNoMemory);
        return;
    }

    // The group is already committed, so it must be emptied before the renamed service is added to
    // it again.
    avahi_entry_group_reset(group);

    if (const auto error = publish(); error != AVAHI_OK)
        answer(AvahiBackend::toDnsSdError(error));
}

// Runs inside Avahi's C callbacks, so an exception from the callback is swallowed here; the answer
// carries the current name, which after a rename is the new one.
void AvahiRegistration::answer(int dnsSdError) noexcept
{
    try
    {
        if (callback)
            callback(RegisterAnswer { dnsSdError, name });
    }
    catch (...)
    {
    }
}

void AvahiRegistration::onClientState(AvahiClient* changedClient, AvahiClientState state, void* userData) noexcept
{
    auto& self = *static_cast<AvahiRegistration*>(userData);

    // Before the group exists, start is still running and its return value reports the failure;
    // the client comes from the argument because self.client is not yet set while avahi_client_new
    // runs.
    if (state == AVAHI_CLIENT_FAILURE && self.group != nullptr)
        self.answer(AvahiBackend::toDnsSdError(avahi_client_errno(changedClient)));
}

void AvahiRegistration::onGroupState(AvahiEntryGroup* changedGroup, AvahiEntryGroupState state, void* userData) noexcept
{
    auto& self = *static_cast<AvahiRegistration*>(userData);

    // The first call may come from within avahi_entry_group_new.
    self.group = changedGroup;

    switch (state)
    {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: self.answer(kNoError); break;

        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another host has the name: take the next one, as DNS-SD does.
            self.renameAfterConflict();
            break;

        case AVAHI_ENTRY_GROUP_FAILURE:
            // The error code is read from the group's client.
            self.answer(AvahiBackend::toDnsSdError(
                avahi_client_errno(avahi_entry_group_get_client(changedGroup))));
            break;

        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
        default: break;
    }
}

WaitResult AvahiRegistration::waitForAnswers(std::chrono::milliseconds timeout)
{
    return loop.wait(timeout);
}

int AvahiRegistration::processResult()
{
    // Outcomes reach the callback during dispatch; this always returns kNoError.
    loop.dispatch();
    return kNoError;
}

int AvahiRegistration::updateTxtRecord(const TxtRecordBytes& txtRecord)
{
    const std::lock_guard lock(loop.getMutex());
    AvahiStringList* list = nullptr;

    if (const auto error = toStringList(txtRecord, list); error != AVAHI_OK)
        return AvahiBackend::toDnsSdError(error);

    // On failure the old list stays in txt and the new one is freed; on success txt takes the new
    // list, so a later rename republishes with it, and the old one is freed.
    const auto error = avahi_entry_group_update_service_txt_strlst(
        group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(), type.c_str(),
        domain ? domain->c_str() : nullptr, list);

    if (error != AVAHI_OK)
    {
        avahi_string_list_free(list);
        return AvahiBackend::toDnsSdError(error);
    }

    avahi_string_list_free(std::exchange(txt, list));
    return kNoError;
}
} // namespace dnssd

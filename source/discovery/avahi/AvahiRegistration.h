#pragma once

#include "discovery/Registration.h"
#include "discovery/avahi/AvahiEventLoop.h"

#include <avahi-client/publish.h>

#include <optional>
#include <string>

namespace dnssd
{
/** One service instance published through an Avahi client and entry group of its own.
    A name already taken (by another host, or locally) is replaced by Avahi's alternative
    name and registered again, and the answer carries the name finally used. */
class AvahiRegistration final : public Registration
{
public:
    static int create(const std::string& type, const char* name, const char* domain, uint16_t port,
                      const TxtRecordBytes& txtRecord, RegisterCallback callback,
                      std::chrono::milliseconds daemonTimeout, ScopedServiceRef<Registration>& registration);
    ~AvahiRegistration() override;

    WaitResult waitForAnswers(std::chrono::milliseconds timeout) override;
    int processResult() override;
    int updateTxtRecord(const TxtRecordBytes& txtRecord) override;

private:
    AvahiRegistration(std::string type, std::optional<std::string> domain, uint16_t port, RegisterCallback callback);

    int start(const char* name, const TxtRecordBytes& txtRecord);
    /** Adds the service under `name` (or the next alternative names while they are taken
        here) and commits the group; returns an Avahi error code. */
    int publish();
    void answer(int dnsSdError) noexcept;
    /** Replaces `name` by Avahi's next alternative ("name #2", ...); false when none could
        be made (no memory), and `name` stays. */
    bool takeAlternativeName();
    void renameAfterConflict();

    static void onClientState(AvahiClient* client, AvahiClientState state, void* userData) noexcept;
    static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userData) noexcept;

    AvahiEventLoop loop;
    const std::string type;
    const std::optional<std::string> domain;
    const uint16_t port;
    const RegisterCallback callback;
    std::string name;
    AvahiStringList* txt = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
};
} // namespace dnssd

#pragma once

#include "discovery/Backend.h"
#include "discovery/IBrowser.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace dnssd
{
/** Browses service types on one shared DNS-SD connection, resolves every instance on every
    interface it appears on, looks up the addresses of its host, and reports each step
    through the hooks. One thread of its own waits on the connection and runs the hooks.

    The thread starts with the first browse, so no hook runs while a derived object is
    being built. A derived class whose hooks use its own members calls stopBrowsing() first
    in its destructor, so that no hook runs on a part already destroyed.

    When the DNS-SD service goes away the browser reports kServiceNotRunning once and keeps
    what it knows; when the service is back it browses again, and the instances that did
    not come back are reported removed once the fresh browse has answered. */
class BonjourBrowser : public IBrowser
{
public:
    explicit BonjourBrowser(Backend& backend = Backend::getDefault());
    ~BonjourBrowser() override;

    BonjourBrowser(const BonjourBrowser&) = delete;
    BonjourBrowser& operator=(const BonjourBrowser&) = delete;

    Error browse(const std::string& type) override;

    void onServiceAddedAsync(const ServiceDescription&) override {}
    void onServiceRemovedAsync(const ServiceDescription&) override {}
    void onServiceResolvedAsync(const ServiceDescription&, uint32_t) override {}
    void onAddressAddedAsync(const ServiceDescription&, const std::string&, uint32_t) override {}
    void onAddressRemovedAsync(const ServiceDescription&, const std::string&, uint32_t) override {}
    void onBrowserErrorAsync(const Error&) override {}

    /** How long one wait of the browse thread lasts at most. */
    static constexpr std::chrono::milliseconds waitInterval { 500 };

protected:
    /** Ends the browse thread and waits for it; no hook runs afterwards. Idempotent. Must not
        be called from a hook. */
    void stopBrowsing();

private:
    struct BrowsedService
    {
        /** The browsed type whose answers created the record. */
        std::string browseType;
        /** At most one resolve operation and one address lookup per interface index. */
        std::map<uint32_t, ScopedServiceRef<>> resolveOperations;
        std::map<uint32_t, ScopedServiceRef<>> addressQueries;
        /** The protocols on which the instance is present, per interface index. */
        std::map<uint32_t, std::set<Protocol>> instances;
        ServiceDescription description;
    };

    void run();
    int startBrowse(const std::string& type);
    void handleBrowseAnswer(const std::string& browseType, const BrowseAnswer& answer);
    void handleResolveAnswer(BrowsedService& service, const ResolveAnswer& answer);
    void handleAddressAnswer(BrowsedService& service, const AddressAnswer& answer);
    void handleConnectionState(ConnectionState state);
    void addInterface(BrowsedService& service, uint32_t interfaceIndex, Protocol protocol);
    std::size_t removeInterface(BrowsedService& service, uint32_t interfaceIndex, Protocol protocol);
    void dropServicesNotSeenAgain(const std::string& browseType);

    /** Runs a step that calls hooks; an exception from a hook is reported, never passed on. */
    template <typename Step>
    void guarded(Step&& step) noexcept;
    void report(const Error& error) noexcept;
    void reportStartFailure(int result);

    ScopedServiceRef<Connection> connection;
    /** One browse per type; an empty operation while the DNS-SD service is away. */
    std::map<std::string, ScopedServiceRef<>> browseOperations;
    /** One record per instance, keyed by full name. */
    std::map<std::string, BrowsedService> services;
    std::atomic<bool> running { true };
    std::thread thread;
    /** Guards every use of the connection and of the records. */
    std::recursive_mutex mutex;
};
} // namespace dnssd

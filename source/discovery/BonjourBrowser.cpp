/*
 * Browses DNS-SD service types on one shared connection and keeps one record per discovered
 * instance, keyed by full name. A worker thread, started by the first browse, waits on the
 * connection in slices of `waitInterval`. It then has the connection process results under
 * `mutex`, which dispatches the browse, resolve and address callbacks, each run through guarded so
 * that hook exceptions become error reports. A browse answer adds or removes an interface and
 * protocol pair. The first pair on an interface starts a resolve, each resolve answer starts an
 * address lookup, and addresses are collected per interface. On connection loss every operation is
 * dropped but the records are kept. On return the browses restart, and each type's allForNow
 * answer removes the records that got no interface back.
 */
#include "discovery/BonjourBrowser.h"

#include "discovery/FullName.h"
#include "discovery/TxtRecord.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <exception>

namespace dnssd
{
namespace
{
std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}

/** Numeric text of an IPv4 or IPv6 socket address; empty for any other family. */
std::string numericAddress(const sockaddr_storage& address)
{
    // 46 bytes holds the longest textual IPv6 address plus its terminating NUL.
    char text[46] = {};

    if (address.ss_family == AF_INET)
    {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof(text));
    }
    else if (address.ss_family == AF_INET6)
    {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof(text));
    }

    // For any other family the buffer stays zeroed, so the result is empty.
    return text;
}
} // namespace

BonjourBrowser::BonjourBrowser(Backend& backend)
{
    // A missing connection is not reported here: every browse reports it.
    backend.createConnection([this](ConnectionState state) { handleConnectionState(state); }, connection);
}

BonjourBrowser::~BonjourBrowser()
{
    stopBrowsing();
}

void BonjourBrowser::stopBrowsing()
{
    // `running` is atomic and cleared before wakeUp, so the woken thread sees it and exits. Once
    // it is false, browse never starts the thread again.
    running = false;

    if (connection != nullptr)
        connection->wakeUp();

    if (thread.joinable())
        thread.join();
}

Error BonjourBrowser::browse(const std::string& type)
{
    const std::lock_guard lock(mutex);

    if (connection == nullptr)
        return Error(kServiceNotRunning);

    if (browseOperations.count(type) != 0)
        return Error("already browsing for service " + inQuotes(type));

    // startBrowse creates the map entry before trying. On kServiceNotRunning the empty entry
    // stays, and handleConnectionState restarts that browse when the service is back.
    const auto result = startBrowse(type);

    // While the service is away the type stays listed, so that it is browsed when the
    // service is back.
    if (result != kNoError && result != kServiceNotRunning)
        browseOperations.erase(type);

    // The thread starts while the lock is held. It only takes the lock after its first wait, so
    // starting it here cannot deadlock.
    if (running && ! thread.joinable())
        thread = std::thread([this] { run(); });

    return Error(result);
}

int BonjourBrowser::startBrowse(const std::string& type)
{
    // The callback captures the type by value, so each answer knows which browse produced it.
    auto& operation = browseOperations[type];
    return connection->browse(
        type,
        [this, type](const BrowseAnswer& answer) { guarded([&] { handleBrowseAnswer(type, answer); }); },
        operation);
}

void BonjourBrowser::run()
{
    juce::Thread::setCurrentThreadName("Bonjour Browser");

    guarded([this] {
        while (running)
        {
            // The wait happens outside the lock, so browse can add operations meanwhile.
            const auto waited = connection->waitForAnswers(waitInterval);

            // A failed wait ends the thread after a single report; no later answers are processed.
            if (waited == WaitResult::failed)
            {
                onBrowserErrorAsync(Error("Select error: -1"));
                return;
            }

            if (! running)
                return;

            if (waited == WaitResult::timedOut)
                continue;

            // Holding the lock while processing means every callback, and so every handler, runs
            // without racing browse.
            const std::lock_guard lock(mutex);

            if (const auto result = connection->processResult(); result != kNoError)
                onBrowserErrorAsync(Error(result));
        }
    });
}

void BonjourBrowser::handleBrowseAnswer(const std::string& browseType, const BrowseAnswer& answer)
{
    if (answer.error != kNoError)
    {
        onBrowserErrorAsync(Error(answer.error));
        return;
    }

    // allForNow closes a batch of answers. Records of this type still without any interface are
    // dropped, for example instances that did not return after the service restarted.
    if (answer.event == BrowseAnswer::Event::allForNow)
    {
        dropServicesNotSeenAgain(browseType);
        return;
    }

    std::string fullname;

    if (const auto result = constructFullName(answer.name, answer.type, answer.domain, fullname); result != kNoError)
    {
        onBrowserErrorAsync(Error(result));
        return;
    }

    if (answer.event == BrowseAnswer::Event::added)
    {
        // An instance seen on a second interface reuses its record, so onServiceAddedAsync fires
        // only for the first.
        auto found = services.find(fullname);

        if (found == services.end())
        {
            found = services.emplace(fullname, BrowsedService {}).first;
            auto& service = found->second;
            service.browseType = browseType;
            service.description.fullname = fullname;
            service.description.name = answer.name;
            service.description.type = answer.type;
            service.description.domain = answer.domain;
            onServiceAddedAsync(service.description);
        }

        addInterface(found->second, answer.interfaceIndex, answer.protocol);
        return;
    }

    const auto found = services.find(fullname);

    if (found == services.end())
    {
        onBrowserErrorAsync(Error("service with fullname " + inQuotes(fullname) + " not found"));
        return;
    }

    // The count returned is the number of interfaces still holding the instance. Example: an
    // instance seen on interface 2 over IPv4 and IPv6 still returns 1 after its IPv4 removal.
    // After the IPv6 removal it returns 0, and the record is reported removed and erased.
    if (removeInterface(found->second, answer.interfaceIndex, answer.protocol) == 0)
    {
        onServiceRemovedAsync(found->second.description);
        services.erase(found);
    }
}

void BonjourBrowser::addInterface(BrowsedService& service, uint32_t interfaceIndex, Protocol protocol)
{
    // A repeated protocol is absorbed by the set.
    service.instances[interfaceIndex].insert(protocol);

    if (service.resolveOperations.count(interfaceIndex) != 0)
        return;

    // The address entry exists before the resolve starts, so handleAddressAnswer finds the
    // interface.
    service.description.addresses.try_emplace(interfaceIndex);

    ScopedServiceRef<> operation;
    const auto result = connection->resolve(
        interfaceIndex, service.description.name, service.description.type, service.description.domain,
        [this, &service](const ResolveAnswer& answer) { guarded([&] { handleResolveAnswer(service, answer); }); },
        operation);

    // When the resolve cannot start, the interface stays listed without a resolve operation. The
    // next added answer on it tries again.
    if (result != kNoError)
    {
        reportStartFailure(result);
        return;
    }

    // Storing the operation here makes a further added answer on this interface return early at
    // the check above.
    service.resolveOperations[interfaceIndex] = std::move(operation);
}

std::size_t BonjourBrowser::removeInterface(BrowsedService& service, uint32_t interfaceIndex, Protocol protocol)
{
    auto& addresses = service.description.addresses;
    const auto instance = service.instances.find(interfaceIndex);

    // An unknown pair is reported. The count is returned unchanged so that the caller does not
    // remove the service.
    if (instance == service.instances.end() || instance->second.count(protocol) == 0)
    {
        onBrowserErrorAsync(Error("interface with index " + inQuotes(std::to_string(interfaceIndex)) + " not found"));
        return service.instances.size();
    }

    // Seen over another protocol on this interface as well: still present here.
    instance->second.erase(protocol);

    if (! instance->second.empty())
        return service.instances.size();

    // The last interface's addresses go with the service-removed hook instead.
    if (service.instances.size() >= 2)
        if (const auto interfaceAddresses = addresses.find(interfaceIndex); interfaceAddresses != addresses.end())
            for (const auto& address : interfaceAddresses->second)
                onAddressRemovedAsync(service.description, address, interfaceIndex);

    // Erasing the interface's resolve and address entries drops those operations along with it.
    service.instances.erase(interfaceIndex);
    addresses.erase(interfaceIndex);
    service.resolveOperations.erase(interfaceIndex);
    service.addressQueries.erase(interfaceIndex);
    return service.instances.size();
}

void BonjourBrowser::handleResolveAnswer(BrowsedService& service, const ResolveAnswer& answer)
{
    if (answer.error != kNoError)
    {
        onBrowserErrorAsync(Error(answer.error));
        return;
    }

    auto& description = service.description;
    // Each resolve answer overwrites these fields, so the latest answer from any interface wins.
    description.hostTarget = answer.hostTarget;
    description.port = answer.port;
    description.txtRecord = parseTxtRecord(answer.txtRecord);

    const auto interfaceIndex = answer.interfaceIndex;
    onServiceResolvedAsync(description, interfaceIndex);

    ScopedServiceRef<> query;
    const auto result = connection->getAddrInfo(
        interfaceIndex, description.hostTarget,
        [this, &service](const AddressAnswer& address) { guarded([&] { handleAddressAnswer(service, address); }); },
        query);

    if (result != kNoError)
    {
        reportStartFailure(result);
        return;
    }

    // A lookup still running on this interface stays; the new one ends at once.
    service.addressQueries.try_emplace(interfaceIndex, std::move(query));
}

void BonjourBrowser::handleAddressAnswer(BrowsedService& service, const AddressAnswer& answer)
{
    if (answer.error == kTimeout)
    {
        // The lookup has ended; the next resolve answer on this interface starts another.
        service.addressQueries.erase(answer.interfaceIndex);
        return;
    }

    if (answer.error != kNoError)
    {
        onBrowserErrorAsync(Error(answer.error));
        return;
    }

    // An address that has gone is not one to add.
    if (! answer.added)
        return;

    // An answer whose family is neither IPv4 nor IPv6 gives empty text and is ignored.
    const auto address = numericAddress(answer.address);

    if (address.empty())
        return;

    // The interface may have been removed since the resolve, in which case the address has nowhere
    // to go.
    const auto interfaceAddresses = service.description.addresses.find(answer.interfaceIndex);

    if (interfaceAddresses == service.description.addresses.end())
    {
        onBrowserErrorAsync(
            Error("Interface with id " + inQuotes(std::to_string(answer.interfaceIndex)) + " not found"));
        return;
    }

    // The hook fires for every such answer, even when the address was already in the set.
    interfaceAddresses->second.insert(address);
    onAddressAddedAsync(service.description, address, answer.interfaceIndex);
}

void BonjourBrowser::handleConnectionState(ConnectionState state)
{
    guarded([&] {
        if (state == ConnectionState::lost)
        {
            // Every operation ended with the service. What is known stays until the service
            // is back and has told what is still there.
            for (auto& [type, operation] : browseOperations)
                operation.reset();

            // Descriptions and browse types stay in place. Emptying `instances` lets the allForNow
            // answer after the service returns drop the records that were not seen again.
            for (auto& [fullname, service] : services)
            {
                service.resolveOperations.clear();
                service.addressQueries.clear();
                service.instances.clear();
                service.description.addresses.clear();
            }

            onBrowserErrorAsync(Error(kServiceNotRunning));
            return;
        }

        // Any state other than lost counts as the service being back. Only browses left empty are
        // restarted.
        for (auto& [type, operation] : browseOperations)
            if (operation == nullptr)
                if (const auto result = startBrowse(type); result != kNoError)
                    reportStartFailure(result);
    });
}

void BonjourBrowser::dropServicesNotSeenAgain(const std::string& browseType)
{
    for (auto it = services.begin(); it != services.end();)
    {
        // Only records created by this browsed type are considered; records from other types are
        // left alone.
        if (it->second.browseType == browseType && it->second.instances.empty())
        {
            onServiceRemovedAsync(it->second.description);
            it = services.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

template <typename Step>
void BonjourBrowser::guarded(Step&& step) noexcept
{
    try
    {
        step();
    }
    catch (const std::exception& e)
    {
        // An exception is reported through report, which itself swallows anything a hook throws.
        report(Error(std::string("Exception in browser: ") + e.what()));
    }
    catch (...)
    {
        report(Error(std::string("Exception in browser")));
    }
}

void BonjourBrowser::reportStartFailure(int result)
{
    // The service went away as the operation started: that loss is reported once, by the
    // connection's state callback, and everything starts again when the service is back.
    if (result != kServiceNotRunning)
        onBrowserErrorAsync(Error(result));
}

void BonjourBrowser::report(const Error& error) noexcept
{
    try
    {
        onBrowserErrorAsync(error);
    }
    catch (...)
    {
        // A hook that throws while reporting has nowhere left to report to.
    }
}
} // namespace dnssd

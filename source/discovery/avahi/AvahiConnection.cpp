#include "discovery/avahi/AvahiConnection.h"

#include "discovery/Error.h"
#include "discovery/avahi/AvahiBackend.h"
#include "discovery/avahi/AvahiDaemonQuery.h"
#include "discovery/avahi/AvahiEventLoop.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/defs.h>
#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <netinet/in.h>

#include <array>
#include <cstring>
#include <utility>
#include <set>

namespace dnssd
{
namespace
{
/** How long to wait before opening a client again when the bus could not be reached. */
constexpr int reopenDelayMs = 2000;

Protocol toProtocol(AvahiProtocol protocol) noexcept
{
    switch (protocol)
    {
        case AVAHI_PROTO_INET: return Protocol::ipv4;
        case AVAHI_PROTO_INET6: return Protocol::ipv6;
        default: return Protocol::unspecified;
    }
}

TxtRecordBytes toBytes(AvahiStringList* list)
{
    std::size_t size = 1;

    for (auto* item = list; item != nullptr; item = avahi_string_list_get_next(item))
        size += 1 + std::min<std::size_t>(avahi_string_list_get_size(item), 255);

    TxtRecordBytes bytes(size);
    bytes.resize(avahi_string_list_serialize(list, bytes.data(), bytes.size()));
    return bytes;
}

/** Answers cross back into Avahi's C code: nothing may be thrown through it. */
template <typename Callback, typename Answer>
void deliver(const Callback& callback, const Answer& answer) noexcept
{
    try
    {
        // A copy, because the callback may destroy the operation that holds it.
        const auto target = callback;

        if (target)
            target(answer);
    }
    catch (...)
    {
    }
}
} // namespace

class AvahiOperation;

struct AvahiConnection::Core
{
    AvahiEventLoop loop;
    ConnectionStateCallback onStateChanged;
    /** How long the daemon may take to answer before a client is opened. */
    std::chrono::milliseconds daemonTimeout {};
    AvahiClient* client = nullptr;
    /** The client's state allows operations. */
    bool clientConnected = false;
    /** The client has failed and waits to be replaced. */
    bool clientFailed = false;
    /** What the owner was last told: operations can run. */
    bool announcedUsable = false;
    /** The failed client was given up because the daemon refused an operation. */
    bool reopenAfterDelay = false;
    AvahiTimeout* housekeeping = nullptr;
    std::set<AvahiOperation*> operations;

    ~Core();

    int openClient();
    void schedule(int delayMs);
    void replaceFailedClient();
    void detachOperations();
    void notify(ConnectionState state) noexcept;
    int startFailed(int avahiError) noexcept;
    bool isUsable() const noexcept { return client != nullptr && clientConnected; }

    static void onClientState(AvahiClient* client, AvahiClientState state, void* userData) noexcept;
    static void onHousekeeping(AvahiTimeout* timeout, void* userData) noexcept;
};

/** An operation on the connection: up to two Avahi objects, freed when the operation is
    destroyed or, earlier, when the client they belong to is replaced. */
class AvahiOperation : public ServiceRef
{
public:
    explicit AvahiOperation(std::shared_ptr<AvahiConnection::Core> connectionCore)
        : core(std::move(connectionCore))
    {
        core->operations.insert(this);
    }

    ~AvahiOperation() override
    {
        const std::lock_guard lock(core->loop.getMutex());
        detach();
        core->operations.erase(this);
    }

    /** Frees the operation's Avahi objects (idempotent). */
    void detach() noexcept
    {
        for (auto& held : objects)
            if (held.object != nullptr)
                held.release(std::exchange(held.object, nullptr));
    }

protected:
    using Release = void (*)(void*);

    /** Frees the Avahi objects under the loop's lock. Every derived destructor calls it
        first, so that no Avahi callback can reach a part already destroyed. */
    void end() noexcept
    {
        const std::lock_guard lock(core->loop.getMutex());
        detach();
    }

    /** Keeps an Avahi object (or nothing, when creating it failed); returns whether it exists. */
    bool hold(std::size_t slot, void* object, Release release) noexcept
    {
        objects[slot] = { object, release };
        return object != nullptr;
    }

    const void* heldObject(std::size_t slot) const noexcept { return objects[slot].object; }

    std::shared_ptr<AvahiConnection::Core> core;

private:
    struct Held
    {
        void* object = nullptr;
        Release release = nullptr;
    };

    std::array<Held, 2> objects {};
};

namespace
{
class BrowseOperation final : public AvahiOperation
{
public:
    BrowseOperation(std::shared_ptr<AvahiConnection::Core> core, BrowseCallback callbackToUse)
        : AvahiOperation(std::move(core))
        , callback(std::move(callbackToUse))
    {
    }

    ~BrowseOperation() override { end(); }

    int start(AvahiClient* client, const std::string& type)
    {
        const auto started = hold(0,
                                  avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                                            nullptr, AvahiLookupFlags(0), &BrowseOperation::onEvent,
                                                            this),
                                  [](void* object) { avahi_service_browser_free(static_cast<AvahiServiceBrowser*>(object)); });
        return started ? AVAHI_OK : avahi_client_errno(client);
    }

private:
    static void onEvent(AvahiServiceBrowser* browser, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* userData) noexcept
    {
        auto& self = *static_cast<BrowseOperation*>(userData);
        BrowseAnswer answer;

        switch (event)
        {
            case AVAHI_BROWSER_NEW: answer.event = BrowseAnswer::Event::added; break;
            case AVAHI_BROWSER_REMOVE: answer.event = BrowseAnswer::Event::removed; break;
            case AVAHI_BROWSER_ALL_FOR_NOW: answer.event = BrowseAnswer::Event::allForNow; break;
            case AVAHI_BROWSER_CACHE_EXHAUSTED: return;
            case AVAHI_BROWSER_FAILURE:
            default:
                answer.error =
                    AvahiBackend::toDnsSdError(avahi_client_errno(avahi_service_browser_get_client(browser)));
                break;
        }

        if (event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE)
        {
            answer.interfaceIndex = static_cast<uint32_t>(interfaceIndex);
            answer.protocol = toProtocol(protocol);
            answer.name = name != nullptr ? name : "";
            answer.type = type != nullptr ? type : "";
            answer.domain = domain != nullptr ? domain : "";
        }

        deliver(self.callback, answer);
    }

    BrowseCallback callback;
};

class ResolveOperation final : public AvahiOperation
{
public:
    ResolveOperation(std::shared_ptr<AvahiConnection::Core> core, uint32_t interface, ResolveCallback callbackToUse)
        : AvahiOperation(std::move(core))
        , interfaceIndex(interface)
        , callback(std::move(callbackToUse))
    {
    }

    ~ResolveOperation() override { end(); }

    int start(AvahiClient* client, const std::string& name, const std::string& type, const std::string& domain)
    {
        // Addresses are looked up separately, on every address the host has.
        auto* resolver = avahi_service_resolver_new(
            client, static_cast<AvahiIfIndex>(interfaceIndex), AVAHI_PROTO_UNSPEC, name.c_str(), type.c_str(),
            domain.empty() ? nullptr : domain.c_str(), AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS,
            &ResolveOperation::onEvent, this);
        const auto started = hold(
            0, resolver, [](void* object) { avahi_service_resolver_free(static_cast<AvahiServiceResolver*>(object)); });
        return started ? AVAHI_OK : avahi_client_errno(client);
    }

private:
    static void onEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                        const char*, const char*, const char*, const char* hostName, const AvahiAddress*,
                        uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userData) noexcept
    {
        auto& self = *static_cast<ResolveOperation*>(userData);
        ResolveAnswer answer;
        answer.interfaceIndex = self.interfaceIndex;

        try
        {
            if (event == AVAHI_RESOLVER_FOUND)
            {
                answer.hostTarget = hostName != nullptr ? hostName : "";
                answer.port = port;
                answer.txtRecord = toBytes(txt);
            }
            else
            {
                answer.error =
                    AvahiBackend::toDnsSdError(avahi_client_errno(avahi_service_resolver_get_client(resolver)));
            }
        }
        catch (...)
        {
            answer = ResolveAnswer { kNoMemory, self.interfaceIndex, {}, 0, {} };
        }

        deliver(self.callback, answer);
    }

    const uint32_t interfaceIndex;
    ResolveCallback callback;
};

/** Browses the host's A and AAAA records on one interface; ends with a kTimeout answer
    once both have told all they know for now. */
class AddressQuery final : public AvahiOperation
{
public:
    AddressQuery(std::shared_ptr<AvahiConnection::Core> core, uint32_t interface, AddressCallback callbackToUse)
        : AvahiOperation(std::move(core))
        , interfaceIndex(interface)
        , callback(std::move(callbackToUse))
    {
    }

    ~AddressQuery() override { end(); }

    int start(AvahiClient* client, const std::string& hostName)
    {
        for (const std::size_t slot : { ipv4Slot, ipv6Slot })
        {
            auto* browser = avahi_record_browser_new(
                client, static_cast<AvahiIfIndex>(interfaceIndex), AVAHI_PROTO_UNSPEC, hostName.c_str(),
                AVAHI_DNS_CLASS_IN, slot == ipv4Slot ? AVAHI_DNS_TYPE_A : AVAHI_DNS_TYPE_AAAA, AvahiLookupFlags(0),
                &AddressQuery::onEvent, this);

            if (! hold(slot, browser,
                       [](void* object) { avahi_record_browser_free(static_cast<AvahiRecordBrowser*>(object)); }))
                return avahi_client_errno(client);
        }

        return AVAHI_OK;
    }

private:
    static void onEvent(AvahiRecordBrowser* browser, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                        const char*, uint16_t, uint16_t type, const void* data, std::size_t size,
                        AvahiLookupResultFlags, void* userData) noexcept
    {
        auto& self = *static_cast<AddressQuery*>(userData);
        AddressAnswer answer;
        answer.interfaceIndex = self.interfaceIndex;

        if (event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE)
        {
            answer.added = event == AVAHI_BROWSER_NEW;

            if (type == AVAHI_DNS_TYPE_A && size == 4)
            {
                auto& ipv4 = reinterpret_cast<sockaddr_in&>(answer.address);
                ipv4.sin_family = AF_INET;
                std::memcpy(&ipv4.sin_addr, data, 4);
            }
            else if (type == AVAHI_DNS_TYPE_AAAA && size == 16)
            {
                auto& ipv6 = reinterpret_cast<sockaddr_in6&>(answer.address);
                ipv6.sin6_family = AF_INET6;
                std::memcpy(&ipv6.sin6_addr, data, 16);
                ipv6.sin6_scope_id = self.interfaceIndex;
            }
            else
            {
                return;
            }

            deliver(self.callback, answer);
            return;
        }

        if (event != AVAHI_BROWSER_ALL_FOR_NOW && event != AVAHI_BROWSER_FAILURE)
            return;

        (browser == self.heldObject(ipv4Slot) ? self.ipv4Done : self.ipv6Done) = true;

        if (self.ipv4Done && self.ipv6Done)
        {
            answer.error = kTimeout;
            deliver(self.callback, answer);
        }
    }

    static constexpr std::size_t ipv4Slot = 0;
    static constexpr std::size_t ipv6Slot = 1;

    const uint32_t interfaceIndex;
    AddressCallback callback;
    bool ipv4Done = false;
    bool ipv6Done = false;
};
} // namespace

AvahiConnection::Core::~Core()
{
    // Every operation holds the core, so none is left here.
    const std::lock_guard lock(loop.getMutex());

    if (client != nullptr)
        avahi_client_free(client);

    if (housekeeping != nullptr)
        loop.getPoll()->timeout_free(housekeeping);
}

int AvahiConnection::Core::openClient()
{
    clientConnected = false;
    clientFailed = false;

    // A daemon that holds its bus name but does not answer would keep avahi_client_new
    // waiting 25 s, on the thread that makes the connection or on the one that serves it.
    // It is asked again after a delay instead; one that is absent is waited for below.
    if (std::string version; queryDaemonVersion(daemonTimeout, version) == kTimeout)
        return AVAHI_ERR_TIMEOUT;

    int error = AVAHI_OK;

    // With NO_FAIL a missing daemon is waited for on the bus, not polled for.
    client = avahi_client_new(loop.getPoll(), AVAHI_CLIENT_NO_FAIL, &Core::onClientState, this, &error);

    if (client == nullptr)
    {
        clientConnected = false;
        clientFailed = false;
        return error != AVAHI_OK ? error : AVAHI_ERR_FAILURE;
    }

    return AVAHI_OK;
}

void AvahiConnection::Core::schedule(int delayMs)
{
    timeval when {};
    avahi_elapse_time(&when, static_cast<unsigned>(delayMs), 0);
    loop.getPoll()->timeout_update(housekeeping, &when);
}

void AvahiConnection::Core::onClientState(AvahiClient* changedClient, AvahiClientState state, void* userData) noexcept
{
    auto& core = *static_cast<Core*>(userData);

    // The first call comes from within avahi_client_new, before it has returned the client.
    core.client = changedClient;

    switch (state)
    {
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_RUNNING:
        case AVAHI_CLIENT_S_COLLISION:
            core.clientConnected = true;
            break;

        case AVAHI_CLIENT_FAILURE:
            core.clientConnected = false;
            core.clientFailed = true;
            break;

        case AVAHI_CLIENT_CONNECTING:
        default:
            core.clientConnected = false;
            return;
    }

    // Telling the owner, and replacing a failed client, happen outside Avahi's own call
    // chain, in the next turn of the loop.
    if (core.housekeeping != nullptr)
        core.schedule(0);
}

void AvahiConnection::Core::onHousekeeping(AvahiTimeout*, void* userData) noexcept
{
    auto& core = *static_cast<Core*>(userData);

    if (core.clientFailed || core.client == nullptr)
    {
        core.replaceFailedClient();
        return;
    }

    if (core.clientConnected && ! core.announcedUsable)
    {
        core.announcedUsable = true;
        core.notify(ConnectionState::restored);
    }
}

void AvahiConnection::Core::replaceFailedClient()
{
    if (announcedUsable)
    {
        announcedUsable = false;
        notify(ConnectionState::lost);
    }

    detachOperations();

    if (client != nullptr)
        avahi_client_free(std::exchange(client, nullptr));

    // After a refused operation the next client waits a moment, so a daemon that keeps
    // refusing cannot keep the loop busy.
    if (std::exchange(reopenAfterDelay, false) || openClient() != AVAHI_OK)
        schedule(reopenDelayMs);
}

void AvahiConnection::Core::detachOperations()
{
    for (auto* operation : operations)
        operation->detach();
}

void AvahiConnection::Core::notify(ConnectionState state) noexcept
{
    deliver(onStateChanged, state);
}

int AvahiConnection::Core::startFailed(int avahiError) noexcept
{
    const auto error = AvahiBackend::toDnsSdError(avahiError);

    // The daemon went away (or stopped answering) before the client heard of it: the client
    // is replaced as if it had failed, so the loss is reported once, through the state
    // callback, and what was asked for starts again when the daemon answers.
    if (error == kServiceNotRunning && ! clientFailed)
    {
        clientConnected = false;
        clientFailed = true;
        reopenAfterDelay = true;
        schedule(0);
    }

    return error;
}

int AvahiConnection::create(ConnectionStateCallback onStateChanged, std::chrono::milliseconds daemonTimeout,
                            ScopedServiceRef<Connection>& connection)
{
    auto core = std::make_shared<Core>();

    if (! core->loop.isValid())
        return kNoMemory;

    const std::lock_guard lock(core->loop.getMutex());
    core->onStateChanged = std::move(onStateChanged);
    core->daemonTimeout = daemonTimeout;
    core->housekeeping = core->loop.getPoll()->timeout_new(core->loop.getPoll(), nullptr, &Core::onHousekeeping,
                                                           core.get());

    if (core->housekeeping == nullptr)
        return kNoMemory;

    // A daemon that does not answer is tried again from the loop, like one that goes away
    // later: the connection exists, and its operations start once the daemon answers.
    if (const auto error = core->openClient(); error == AVAHI_ERR_TIMEOUT)
        core->schedule(reopenDelayMs);
    else if (error != AVAHI_OK)
        return AvahiBackend::toDnsSdError(error);

    // The state at creation is the starting point, not a change to report.
    core->announcedUsable = core->isUsable();
    connection.reset(new AvahiConnection(std::move(core)));
    return kNoError;
}

AvahiConnection::AvahiConnection(std::shared_ptr<Core> connectionCore)
    : core(std::move(connectionCore))
{
}

AvahiConnection::~AvahiConnection()
{
    const std::lock_guard lock(core->loop.getMutex());
    core->onStateChanged = nullptr;
}

WaitResult AvahiConnection::waitForAnswers(std::chrono::milliseconds timeout)
{
    return core->loop.wait(timeout);
}

void AvahiConnection::wakeUp()
{
    core->loop.wakeUp();
}

int AvahiConnection::processResult()
{
    core->loop.dispatch();
    return kNoError;
}

namespace
{
/** Makes an operation and starts it on the current client, under the loop's lock. `start`
    runs the operation's start with the client and returns an Avahi error code. */
template <typename Operation, typename Start, typename... Arguments>
int startOperation(const std::shared_ptr<AvahiConnection::Core>& core, ScopedServiceRef<>& operation, Start&& start,
                   Arguments&&... arguments)
{
    const std::lock_guard lock(core->loop.getMutex());

    if (! core->isUsable())
        return kServiceNotRunning;

    auto created = std::make_unique<Operation>(core, std::forward<Arguments>(arguments)...);

    if (const auto error = start(*created, core->client); error != AVAHI_OK)
        return core->startFailed(error);

    operation = std::move(created);
    return kNoError;
}
} // namespace

int AvahiConnection::browse(const std::string& type, BrowseCallback callback, ScopedServiceRef<>& operation)
{
    return startOperation<BrowseOperation>(
        core, operation, [&](BrowseOperation& browse, AvahiClient* client) { return browse.start(client, type); },
        std::move(callback));
}

int AvahiConnection::resolve(uint32_t interfaceIndex, const std::string& name, const std::string& type,
                             const std::string& domain, ResolveCallback callback, ScopedServiceRef<>& operation)
{
    return startOperation<ResolveOperation>(
        core, operation,
        [&](ResolveOperation& resolve, AvahiClient* client) { return resolve.start(client, name, type, domain); },
        interfaceIndex, std::move(callback));
}

int AvahiConnection::getAddrInfo(uint32_t interfaceIndex, const std::string& hostName, AddressCallback callback,
                                 ScopedServiceRef<>& operation)
{
    return startOperation<AddressQuery>(
        core, operation, [&](AddressQuery& query, AvahiClient* client) { return query.start(client, hostName); },
        interfaceIndex, std::move(callback));
}
} // namespace dnssd

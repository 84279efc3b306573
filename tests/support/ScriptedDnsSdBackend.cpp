/*
 * Implements the scripted DNS-SD backend on one State, shared through shared_ptr by the backend,
 * its connections, operations and registrations. Started operations are appended to
 * State::operations; answers and service changes are queued as closures in State::queue, and the
 * connection's processResult pops and runs one at a time, each finding its matching live operation
 * only when it runs. Ending an operation or withdrawing a registration only flags its entry, so
 * entries are never removed and stored indexes stay valid. The mutex guards every State field, and
 * changed wakes waiters on queue, delivery and hold changes.
 */
#include "support/ScriptedDnsSdBackend.h"

#include "discovery/FullName.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace tandrel::test
{
using namespace dnssd;

struct ScriptedDnsSdBackend::State
{
    // One entry per started operation; only the callback for its kind is set, the other two stay
    // empty.
    struct LiveOperation
    {
        Operation info;
        BrowseCallback browse;
        ResolveCallback resolve;
        AddressCallback address;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<LiveOperation> operations;
    std::vector<Advertisement> advertisements;
    std::deque<std::function<void()>> queue;
    // Counts deliveries popped but still running, so waitUntilDelivered does not return while the
    // queue is empty but a callback is mid-run.
    int deliveriesInProgress = 0;
    bool wakeRequested = false;
    bool serviceAvailable = true;
    ConnectionStateCallback onStateChanged;
    // Set by holdCalls; callsWaiting counts calls blocked in waitWhileHeld, and releasedByTimeout
    // records a hold ended by holdTimeout rather than releaseCalls.
    bool callsHeld = false;
    std::chrono::milliseconds holdTimeout { 0 };
    std::size_t callsWaiting = 0;
    bool releasedByTimeout = false;

    /** The callback of the live operation that matches, copied (empty when none does). */
    template <typename Callback>
    Callback find(Kind kind, const std::string& name, std::optional<uint32_t> interfaceIndex,
                  Callback LiveOperation::*member)
    {
        // The callback is copied out under the lock and called by the caller after it is released,
        // so it may start or end operations, which lock this same mutex, without deadlocking.
        const std::lock_guard lock(mutex);

        // The first live match wins; browse answers pass no index and so match a browse on any
        // interface.
        for (auto& operation : operations)
            if (operation.info.alive && operation.info.kind == kind && operation.info.name == name
                && (! interfaceIndex || operation.info.interfaceIndex == *interfaceIndex))
                return operation.*member;

        return {};
    }

    void push(std::function<void()> delivery)
    {
        {
            const std::lock_guard lock(mutex);
            queue.push_back(std::move(delivery));
        }
        // Notified after the lock is dropped; this wakes a waitForAnswers on the connection.
        changed.notify_all();
    }
};

namespace
{
class ScriptedOperation final : public ServiceRef
{
public:
    ScriptedOperation(std::shared_ptr<ScriptedDnsSdBackend::State> backendState, std::size_t operationIndex)
        : state(std::move(backendState))
        , index(operationIndex)
    {
    }

    ~ScriptedOperation() override
    {
        const std::lock_guard lock(state->mutex);
        // Clearing the callbacks also releases whatever they captured; a later answer for this
        // name finds no live match and is dropped.
        auto& operation = state->operations[index];
        operation.info.alive = false;
        operation.browse = nullptr;
        operation.resolve = nullptr;
        operation.address = nullptr;
    }

private:
    std::shared_ptr<ScriptedDnsSdBackend::State> state;
    std::size_t index;
};

class ScriptedConnection final : public Connection
{
public:
    ScriptedConnection(ScriptedDnsSdBackend& owner, std::shared_ptr<ScriptedDnsSdBackend::State> backendState)
        : backend(owner)
        , state(std::move(backendState))
    {
    }

    WaitResult waitForAnswers(std::chrono::milliseconds timeout) override
    {
        std::unique_lock lock(state->mutex);
        // Returns early when an answer is queued or wakeUp was called; the wake flag is consumed
        // either way, and a wake with nothing queued still reports timedOut.
        state->changed.wait_for(lock, timeout, [this] { return ! state->queue.empty() || state->wakeRequested; });
        state->wakeRequested = false;
        return state->queue.empty() ? WaitResult::timedOut : WaitResult::ready;
    }

    void wakeUp() override
    {
        {
            const std::lock_guard lock(state->mutex);
            state->wakeRequested = true;
        }
        state->changed.notify_all();
    }

    int processResult() override
    {
        std::function<void()> delivery;
        {
            const std::lock_guard lock(state->mutex);

            // An empty queue is not an error: the call simply delivers nothing.
            if (state->queue.empty())
                return kNoError;

            delivery = std::move(state->queue.front());
            state->queue.pop_front();
            ++state->deliveriesInProgress;
        }

        // Run without the mutex, since the closure locks it itself through find or changeService.
        delivery();

        {
            const std::lock_guard lock(state->mutex);
            --state->deliveriesInProgress;
        }
        // Wakes waitUntilDelivered, which waits for this count to drop back to 0.
        state->changed.notify_all();
        return kNoError;
    }

    int browse(const std::string& type, BrowseCallback callback, ScopedServiceRef<>& operation) override
    {
        // Browses record interface index 0; the type is the name later answers match on.
        return start({ ScriptedDnsSdBackend::Kind::browse, 0, type, true }, operation,
                     [&](auto& live) { live.browse = std::move(callback); });
    }

    int resolve(uint32_t interfaceIndex, const std::string& name, const std::string&, const std::string&,
                ResolveCallback callback, ScopedServiceRef<>& operation) override
    {
        return start({ ScriptedDnsSdBackend::Kind::resolve, interfaceIndex, name, true }, operation,
                     [&](auto& live) { live.resolve = std::move(callback); });
    }

    int getAddrInfo(uint32_t interfaceIndex, const std::string& hostName, AddressCallback callback,
                    ScopedServiceRef<>& operation) override
    {
        return start({ ScriptedDnsSdBackend::Kind::addressLookup, interfaceIndex, hostName, true }, operation,
                     [&](auto& live) { live.address = std::move(callback); });
    }

private:
    template <typename SetCallback>
    int start(ScriptedDnsSdBackend::Operation info, ScopedServiceRef<>& operation, SetCallback&& setCallback)
    {
        const std::lock_guard lock(state->mutex);

        // A lost service is checked before startResult; nothing is recorded when either fails, so
        // countStarted counts only operations that started.
        if (! state->serviceAvailable)
            return kServiceNotRunning;

        if (const int result = backend.startResult; result != kNoError)
            return result;

        auto& live = state->operations.emplace_back();
        live.info = std::move(info);
        setCallback(live);
        // The handle stores the entry's index, not a reference, because later emplace_back calls
        // may move the vector's storage.
        operation = std::make_unique<ScriptedOperation>(state, state->operations.size() - 1);
        return kNoError;
    }

    ScriptedDnsSdBackend& backend;
    std::shared_ptr<ScriptedDnsSdBackend::State> state;
};

class ScriptedRegistration final : public Registration
{
public:
    ScriptedRegistration(ScriptedDnsSdBackend& owner, std::shared_ptr<ScriptedDnsSdBackend::State> backendState,
                         std::size_t advertisementIndex, std::optional<int> answerToGive, std::string nameToGive,
                         RegisterCallback answerCallback)
        : backend(owner)
        , state(std::move(backendState))
        , index(advertisementIndex)
        , answer(answerToGive)
        , nameGiven(std::move(nameToGive))
        , callback(std::move(answerCallback))
    {
    }

    ~ScriptedRegistration() override
    {
        const std::lock_guard lock(state->mutex);
        state->advertisements[index].withdrawn = true;
    }

    // A service that never answers times out at once: no test waits for real time.
    WaitResult waitForAnswers(std::chrono::milliseconds) override
    {
        // Ready only until the one answer has been given; with no answer scripted it is never
        // ready, so a waiting caller returns at once.
        return answer.has_value() && ! answered ? WaitResult::ready : WaitResult::timedOut;
    }

    int processResult() override
    {
        if (answer.has_value() && ! answered)
        {
            answered = true;
            // The name goes back only with kNoError; an error answer carries an empty name.
            callback(RegisterAnswer { *answer, *answer == kNoError ? nameGiven : std::string() });
        }

        return kNoError;
    }

    int updateTxtRecord(const TxtRecordBytes& txtRecord) override
    {
        const std::lock_guard lock(state->mutex);

        // On a scripted failure the stored TXT record stays as it was.
        if (backend.updateTxtRecordResult != kNoError)
            return backend.updateTxtRecordResult;

        state->advertisements[index].txtRecord = txtRecord;
        return kNoError;
    }

private:
    ScriptedDnsSdBackend& backend;
    std::shared_ptr<ScriptedDnsSdBackend::State> state;
    std::size_t index;
    std::optional<int> answer;
    std::string nameGiven;
    bool answered = false;
    RegisterCallback callback;
};
} // namespace

ScriptedDnsSdBackend::ScriptedDnsSdBackend()
    : state(std::make_shared<State>())
{
}

ScriptedDnsSdBackend::~ScriptedDnsSdBackend() = default;

void ScriptedDnsSdBackend::answerBrowse(const std::string& type, const BrowseAnswer& answer)
{
    // The match is looked up when the delivery runs, not now: an operation started before then
    // still gets the answer, and one ended before then does not.
    state->push([s = state.get(), type, answer] {
        if (auto callback = s->find(Kind::browse, type, std::nullopt, &State::LiveOperation::browse))
            callback(answer);
    });
}

void ScriptedDnsSdBackend::answerResolve(const std::string& name, const ResolveAnswer& answer)
{
    state->push([s = state.get(), name, answer] {
        if (auto callback = s->find(Kind::resolve, name, answer.interfaceIndex, &State::LiveOperation::resolve))
            callback(answer);
    });
}

void ScriptedDnsSdBackend::answerAddress(const std::string& host, const AddressAnswer& answer)
{
    state->push([s = state.get(), host, answer] {
        if (auto callback = s->find(Kind::addressLookup, host, answer.interfaceIndex, &State::LiveOperation::address))
            callback(answer);
    });
}

void ScriptedDnsSdBackend::loseService()
{
    changeService(false, true);
}

void ScriptedDnsSdBackend::restoreService()
{
    changeService(true, true);
}

void ScriptedDnsSdBackend::loseServiceUntold()
{
    changeService(false, false);
}

void ScriptedDnsSdBackend::changeService(bool available, bool tell)
{
    // Queued like an answer, so the change and its report happen in order with surrounding answers
    // on the thread calling processResult; until it runs, operations still start. An untold change
    // only flips serviceAvailable.
    state->push([s = state.get(), available, tell] {
        ConnectionStateCallback callback;
        {
            const std::lock_guard lock(s->mutex);
            s->serviceAvailable = available;

            if (tell)
                callback = s->onStateChanged;
        }

        // Called after the lock is released, so the callback may start operations.
        if (callback)
            callback(available ? ConnectionState::restored : ConnectionState::lost);
    });
}

bool ScriptedDnsSdBackend::waitUntilDelivered(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state->mutex);
    // True once the queue is empty and no delivery is still running; false when the timeout passes
    // first.
    return state->changed.wait_for(lock, timeout,
                                   [this] { return state->queue.empty() && state->deliveriesInProgress == 0; });
}

std::vector<ScriptedDnsSdBackend::Operation> ScriptedDnsSdBackend::operations() const
{
    const std::lock_guard lock(state->mutex);
    std::vector<Operation> result;

    for (const auto& operation : state->operations)
        result.push_back(operation.info);

    return result;
}

std::size_t ScriptedDnsSdBackend::countAlive(Kind kind) const
{
    // Both counts work on a copy taken under the lock and count it without holding it.
    const auto all = operations();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [kind](const auto& o) { return o.kind == kind && o.alive; }));
}

std::size_t ScriptedDnsSdBackend::countStarted(Kind kind) const
{
    const auto all = operations();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [kind](const auto& o) { return o.kind == kind; }));
}

std::vector<ScriptedDnsSdBackend::Advertisement> ScriptedDnsSdBackend::advertisements() const
{
    const std::lock_guard lock(state->mutex);
    return state->advertisements;
}

void ScriptedDnsSdBackend::holdCalls(std::chrono::milliseconds timeout)
{
    const std::lock_guard lock(state->mutex);
    state->callsHeld = true;
    state->holdTimeout = timeout;
}

void ScriptedDnsSdBackend::releaseCalls()
{
    {
        const std::lock_guard lock(state->mutex);
        state->callsHeld = false;
    }
    state->changed.notify_all();
}

std::size_t ScriptedDnsSdBackend::callsHeld() const
{
    const std::lock_guard lock(state->mutex);
    return state->callsWaiting;
}

bool ScriptedDnsSdBackend::releasedByTimeout() const
{
    const std::lock_guard lock(state->mutex);
    return state->releasedByTimeout;
}

void ScriptedDnsSdBackend::waitWhileHeld()
{
    std::unique_lock lock(state->mutex);

    // Without a hold the call goes straight through.
    if (! state->callsHeld)
        return;

    // Counted and announced before waiting, so a test can wait for callsHeld() to reach the number
    // of blocked calls before releasing them.
    ++state->callsWaiting;
    state->changed.notify_all();

    // On timeout the hold ends for everyone: callsHeld is cleared and waiters woken, so other
    // blocked calls return too rather than each waiting out its own timeout; releasedByTimeout
    // then stays true.
    if (! state->changed.wait_for(lock, state->holdTimeout, [this] { return ! state->callsHeld; }))
    {
        state->releasedByTimeout = true;
        state->callsHeld = false;
        state->changed.notify_all();
    }

    --state->callsWaiting;
}

int ScriptedDnsSdBackend::getDaemonVersion(uint32_t& version)
{
    waitWhileHeld();
    version = 8;
    return daemonVersionResult;
}

int ScriptedDnsSdBackend::createConnection(ConnectionStateCallback onStateChanged,
                                           ScopedServiceRef<Connection>& connection)
{
    // On a scripted failure no connection is made and onStateChanged is not stored.
    if (createConnectionResult != kNoError)
        return createConnectionResult;

    {
        const std::lock_guard lock(state->mutex);
        // Each new connection replaces the callback that changeService reports to; every
        // connection shares the one State and its queue.
        state->onStateChanged = std::move(onStateChanged);
    }

    connection = std::make_unique<ScriptedConnection>(*this, state);
    return kNoError;
}

int ScriptedDnsSdBackend::registerService(const std::string& type, const char* name, const char* domain,
                                          uint16_t port, const TxtRecordBytes& txtRecord, RegisterCallback callback,
                                          ScopedServiceRef<Registration>& registration)
{
    waitWhileHeld();

    if (registerResult != kNoError)
        return registerResult;

    std::size_t index = 0;
    {
        const std::lock_guard lock(state->mutex);
        // A null name or domain is recorded as none, not as an empty string.
        Advertisement added { type, name != nullptr ? std::optional<std::string>(name) : std::nullopt,
                              domain != nullptr ? std::optional<std::string>(domain) : std::nullopt, port, txtRecord };
        // Computed before the new entry is appended, so it never matches itself; withdrawn
        // advertisements do not count.
        added.collided = std::any_of(state->advertisements.begin(), state->advertisements.end(), [&](const auto& a) {
            return ! a.withdrawn && sameDnsName(a.type, added.type) && sameDnsName(a.name, added.name)
                && sameDnsName(a.domain, added.domain);
        });
        state->advertisements.push_back(std::move(added));
        index = state->advertisements.size() - 1;
    }

    registration = std::make_unique<ScriptedRegistration>(
        *this, state, index, registerAnswer, registeredName.value_or(name != nullptr ? name : ""), std::move(callback));
    return kNoError;
}

sockaddr_storage socketAddress(const std::string& numericAddress)
{
    sockaddr_storage address {};

    if (auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
        inet_pton(AF_INET, numericAddress.c_str(), &ipv4.sin_addr) == 1)
    {
        ipv4.sin_family = AF_INET;
        return address;
    }

    if (auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
        inet_pton(AF_INET6, numericAddress.c_str(), &ipv6.sin6_addr) == 1)
        ipv6.sin6_family = AF_INET6;

    // Text that neither family parses leaves the storage zeroed, with family 0; the port is 0 in
    // every case.
    return address;
}
} // namespace tandrel::test

#pragma once

#include "discovery/Backend.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::test
{
/** A DNS-SD backend whose answers a test scripts. Operations started on its connection are
    recorded; answers queued with the answer functions are delivered, in order, by the
    connection's processResult (on the browser's thread), each to the operation that matches
    it at that moment (dropped when none does). Registrations record what they advertise and
    answer as `registerAnswer` says. */
class ScriptedDnsSdBackend : public dnssd::Backend
{
public:
    enum class Kind
    {
        browse,
        resolve,
        addressLookup
    };

    /** One operation started on the connection. `name` is the type of a browse, the
        instance name of a resolve, and the host of an address lookup. */
    struct Operation
    {
        Kind kind;
        uint32_t interfaceIndex = 0;
        std::string name;
        bool alive = true;
    };

    struct Advertisement
    {
        std::string type;
        std::optional<std::string> name;
        std::optional<std::string> domain;
        uint16_t port = 0;
        dnssd::TxtRecordBytes txtRecord;
        bool withdrawn = false;
        /** Another live advertisement had the same type, name and domain (ignoring ASCII
            case, as DNS does) when this one was registered: a real service would have taken
            them for rivals and renamed one. */
        bool collided = false;
    };

    // Results the backend gives; change them before the call they should affect.
    int daemonVersionResult = dnssd::kNoError;
    int createConnectionResult = dnssd::kNoError;
    /** Result of starting a browse, a resolve, an address lookup (read on the browse thread). */
    std::atomic<int> startResult = dnssd::kNoError;
    int registerResult = dnssd::kNoError;
    /** The register answer; none means the service never answers. */
    std::optional<int> registerAnswer = dnssd::kNoError;
    int updateTxtRecordResult = dnssd::kNoError;
    /** The name the register answer gives; none: the name asked for. */
    std::optional<std::string> registeredName;

    ScriptedDnsSdBackend();
    ~ScriptedDnsSdBackend() override;

    // Answers, queued for the connection.
    void answerBrowse(const std::string& type, const dnssd::BrowseAnswer& answer);
    void answerResolve(const std::string& name, const dnssd::ResolveAnswer& answer);
    void answerAddress(const std::string& host, const dnssd::AddressAnswer& answer);
    /** The service goes away (every operation fails to start until it is back) / is back. */
    void loseService();
    void restoreService();
    /** The service goes away before the connection has told: operations fail to start
        with kServiceNotRunning, and loseService tells afterwards. */
    void loseServiceUntold();

    /** From now on getDaemonVersion and registerService wait, as they do with a service
        that has stopped answering, until releaseCalls (or, so that a test that waits on
        the wrong thread fails instead of hanging, until `timeout` has passed: then
        `releasedByTimeout` turns true). */
    void holdCalls(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    void releaseCalls();
    /** Calls waiting in holdCalls now. */
    std::size_t callsHeld() const;
    bool releasedByTimeout() const;

    /** Waits until every queued answer has been delivered. */
    bool waitUntilDelivered(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    /** Operations started so far, alive or ended. */
    std::vector<Operation> operations() const;
    std::size_t countAlive(Kind kind) const;
    std::size_t countStarted(Kind kind) const;

    /** Advertisements made so far. */
    std::vector<Advertisement> advertisements() const;

    int getDaemonVersion(uint32_t& version) override;
    int createConnection(dnssd::ConnectionStateCallback onStateChanged,
                         dnssd::ScopedServiceRef<dnssd::Connection>& connection) override;
    int registerService(const std::string& type, const char* name, const char* domain, uint16_t port,
                        const dnssd::TxtRecordBytes& txtRecord, dnssd::RegisterCallback callback,
                        dnssd::ScopedServiceRef<dnssd::Registration>& registration) override;

    struct State;

private:
    void changeService(bool available, bool tell);
    void waitWhileHeld();

    std::shared_ptr<State> state;
};

/** An IPv4 or IPv6 socket address from its text. */
sockaddr_storage socketAddress(const std::string& numericAddress);
} // namespace tandrel::test

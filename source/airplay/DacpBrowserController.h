#pragma once

#include "airplay/DacpClient.h"
#include "airplay/DacpId.h"
#include "observer/ScopedSubscription.h"
#include "discovery/BonjourBrowser.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

/** Browses "_dacp._tcp" for the whole process and keeps one DacpClient per sender, named by
    the DacpId in its service name ("iTunes_Ctrl_" and hexadecimal digits), up to date with
    the service's description and with the Active-Remote value the sender announced. Client
    sessions reach their sender's client through withClient; subscribers hear when a
    sender's service has gone.

    The browse hooks run on the browse thread and only log and post: every member is used on
    the message thread alone, by the posted steps (which find the controller again through a
    weak reference, so a step that outlives it does nothing) and by the public operations.
    Always held by a shared pointer: getSharedInstance for the process, create for tests. */
class DacpBrowserController : public dnssd::BonjourBrowser,
                              private juce::AsyncUpdater,
                              public std::enable_shared_from_this<DacpBrowserController>
{
public:
    class Subscriber
    {
    public:
        virtual ~Subscriber() = default;
        /** Message thread: the sender's DACP service is gone (its client, if any, too). */
        virtual void onDacpClientRemoved(DacpId dacpId) = 0;
    };

    /** How many senders' Active-Remote values are remembered; the oldest given goes first. */
    static constexpr std::size_t maxRememberedSenders = 64;

    /** The controller that a holder still keeps, or a new one. Any thread. */
    static std::shared_ptr<DacpBrowserController> getSharedInstance();

    /** A controller of its own on the given DNS-SD service; its clients use the settings. */
    static std::shared_ptr<DacpBrowserController> create(dnssd::Backend& backend,
                                                         DacpClient::Settings clientSettings = {});

    ~DacpBrowserController() override;

    /** Empty for null; a subscriber is listed once. The handle may outlive the controller. */
    ScopedSubscription subscribe(Subscriber* subscriber);

    /** Calls `action` with the sender's client on the calling thread; false when the action
        is empty or the sender has no client. */
    bool withClient(DacpId dacpId, const std::function<void(DacpClient&)>& action);

    /** Remembers the sender's Active-Remote value and the address of its RTSP peer, and
        gives both to its client, now or when the client is made. Ignored for DacpId 0 and
        for a value that is not digits only. */
    void setActiveRemote(DacpId dacpId, const std::string& activeRemote, const std::string& peerAddress = {});

    /** The DacpId in a description's name: the hexadecimal text after "iTunes_Ctrl_"; 0
        when the prefix is missing or nothing follows it. */
    static DacpId dacpIdOf(const dnssd::ServiceDescription& description);

    void onServiceRemovedAsync(const dnssd::ServiceDescription& description) override;
    void onServiceResolvedAsync(const dnssd::ServiceDescription& description, uint32_t interfaceIndex) override;
    void onAddressAddedAsync(const dnssd::ServiceDescription& description, const std::string& address,
                             uint32_t interfaceIndex) override;
    void onBrowserErrorAsync(const dnssd::Error& error) override;

private:
    using SubscriberList = juce::ListenerList<Subscriber, juce::Array<Subscriber*, juce::DummyCriticalSection, 0>>;

    struct RememberedSender
    {
        std::string activeRemote;
        std::string peerAddress;
        std::uint64_t age = 0;
    };

    DacpBrowserController(dnssd::Backend& backend, DacpClient::Settings clientSettings);

    void handleAsyncUpdate() override;

    /** Runs the step on the message thread with the controller, if it still lives. */
    void post(std::function<void(DacpBrowserController&)> step);

    DacpClient& findOrCreateClient(DacpId dacpId);
    void serviceRemoved(DacpId dacpId, const dnssd::ServiceDescription& description);
    void serviceResolved(DacpId dacpId, const dnssd::ServiceDescription& description);

    DacpClient::Settings clientSettings;
    std::map<DacpId, DacpClient> clients;
    std::map<DacpId, RememberedSender> activeRemotes;
    std::uint64_t rememberedCount = 0;
    std::shared_ptr<SubscriberList> listeners;
};

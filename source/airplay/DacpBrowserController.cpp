/*
 * Browses for "_dacp._tcp" services and keeps one DacpClient per sender, keyed by the DacpId read
 * from the service name. The browser callbacks only log, check the id and copy the description.
 * The work itself is posted through MessageThreadGate on a weak reference, so a step that arrives
 * after the controller is gone does nothing. Active-Remote values given before a sender's client
 * exists are remembered in a bounded map and applied when findOrCreateClient makes the client.
 * Subscribers are told when a sender's service is removed.
 */
#include "airplay/DacpBrowserController.h"
#include "network/MessageThreadGate.h"

#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LogText.h"

#include <algorithm>

namespace
{
constexpr const char* serviceType = "_dacp._tcp";
// The sender's id is the hex text that follows this prefix in the service name.
constexpr std::string_view namePrefix = "iTunes_Ctrl_";

/** Service descriptions come from the network: escaped, and long enough for a whole one. */
std::string forLog(const dnssd::ServiceDescription& description)
{
    return qsl::escapeForLog(dnssd::toString(description), 4096);
}

bool isDigitsOnly(const std::string& text)
{
    // An empty text is refused, as is any sign, space or other character that is not an ASCII
    // digit.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

std::shared_ptr<DacpBrowserController> DacpBrowserController::getSharedInstance()
{
    static juce::SpinLock lock;
    // Only a weak reference is kept, so the controller ends when its last user releases it, and a
    // later call builds a new one.
    static std::weak_ptr<DacpBrowserController> instance;

    // The lock makes the check and the creation one step, so two threads never build two
    // controllers.
    const juce::SpinLock::ScopedLockType scope(lock);

    if (auto existing = instance.lock())
        return existing;

    auto created = create(dnssd::Backend::getDefault());
    instance = created;
    return created;
}

std::shared_ptr<DacpBrowserController> DacpBrowserController::create(dnssd::Backend& backend,
                                                                     DacpClient::Settings clientSettings)
{
    // The controller is always owned by a shared_ptr, which post relies on: weak_from_this is
    // empty for an object owned any other way, and posted steps would then never run.
    return std::shared_ptr<DacpBrowserController>(new DacpBrowserController(backend, clientSettings));
}

DacpBrowserController::DacpBrowserController(dnssd::Backend& backend, DacpClient::Settings settings)
    : dnssd::BonjourBrowser(backend)
    , clientSettings(settings)
    , listeners(std::make_shared<SubscriberList>())
{
    // Browsing starts on the message thread, once the controller is fully built.
    triggerAsyncUpdate();
}

DacpBrowserController::~DacpBrowserController()
{
    // No hook may run on members that are going.
    stopBrowsing();
    // A browse still pending must not start on a controller that is being destroyed.
    cancelPendingUpdate();
    // Releasing the list makes every subscription's weak pointer expire, so ending a subscription
    // later does nothing.
    listeners.reset();
}

void DacpBrowserController::handleAsyncUpdate()
{
    if (const auto error = browse(serviceType); error.hasError())
        LOG_ERROR("Error: {}", error.text());
}

ScopedSubscription DacpBrowserController::subscribe(Subscriber* subscriber)
{
    if (subscriber == nullptr)
        return {};

    listeners->add(subscriber);

    // The subscription holds the list only weakly, so it may outlive the controller.
    return ScopedSubscription([list = std::weak_ptr<SubscriberList>(listeners), subscriber] {
        if (const auto alive = list.lock())
            alive->remove(subscriber);
    });
}

bool DacpBrowserController::withClient(DacpId dacpId, const std::function<void(DacpClient&)>& action)
{
    // An empty action gets the same answer as an unknown sender.
    if (!action)
        return false;

    const auto found = clients.find(dacpId);
    if (found == clients.end())
        return false;

    // The action works on the stored client in place; the reference is valid only during the call.
    action(found->second);
    return true;
}

void DacpBrowserController::setActiveRemote(DacpId dacpId, const std::string& activeRemote,
                                            const std::string& peerAddress)
{
    // Invalid ids and values that are not digits are neither remembered nor applied.
    if (!dacpId.isValid() || !isDigitsOnly(activeRemote))
        return;

    auto& remembered = activeRemotes[dacpId];
    remembered.activeRemote = activeRemote;
    remembered.peerAddress = peerAddress;
    // Ages come from a rising counter, so the smallest age marks the entry least recently set.
    remembered.age = ++rememberedCount;

    // Senders' identifiers are public and any peer may announce new ones: bounded.
    if (activeRemotes.size() > maxRememberedSenders)
        activeRemotes.erase(std::min_element(activeRemotes.begin(), activeRemotes.end(), [](const auto& a, const auto& b) {
            return a.second.age < b.second.age;
        }));

    // A client that exists is updated now; one made later gets these values from
    // findOrCreateClient. An empty peer address leaves the client's earlier peer in place.
    withClient(dacpId, [&](DacpClient& client) {
        client.setActiveRemote(juce::String(activeRemote));
        if (!peerAddress.empty())
            client.setPeerAddress(peerAddress);
    });
}

DacpId DacpBrowserController::dacpIdOf(const dnssd::ServiceDescription& description)
{
    // The prefix may stand anywhere in the name; everything after its first occurrence is read as
    // hex.
    const auto position = description.name.find(namePrefix);
    if (position == std::string::npos)
        return {};

    return DacpId::fromHex(std::string_view(description.name).substr(position + namePrefix.size()));
}

void DacpBrowserController::onServiceRemovedAsync(const dnssd::ServiceDescription& description)
{
    LOG_INFO("DACP Service removed: {}", forLog(description));

    const auto dacpId = dacpIdOf(description);
    if (!dacpId.isValid())
    {
        LOG_WARN("Failed to get DACP-ID from serviceDescription");
        return;
    }

    // The step runs later, so it holds its own copy of the description.
    post([dacpId, copy = description](DacpBrowserController& self) { self.serviceRemoved(dacpId, copy); });
}

void DacpBrowserController::onServiceResolvedAsync(const dnssd::ServiceDescription& description, uint32_t)
{
    LOG_INFO("DACP Service resolved: {}", forLog(description));

    // A service that names no sender is never filed: removal could not find it again.
    const auto dacpId = dacpIdOf(description);
    if (!dacpId.isValid())
    {
        LOG_WARN("Failed to get DACP-ID from serviceDescription");
        return;
    }

    // A service with no host to reach is not filed.
    if (description.hostTarget.empty())
    {
        LOG_WARN("Host target is empty");
        return;
    }

    post([dacpId, copy = description](DacpBrowserController& self) { self.serviceResolved(dacpId, copy); });
}

void DacpBrowserController::onAddressAddedAsync(const dnssd::ServiceDescription& description,
                                                const std::string& address, uint32_t interfaceIndex)
{
    LOG_INFO("DACP Service address added: {} on interface {} for service {}", qsl::escapeForLog(address),
             interfaceIndex, qsl::escapeForLog(description.fullname));

    const auto dacpId = dacpIdOf(description);
    if (!dacpId.isValid())
    {
        LOG_WARN("Failed to get DACP-ID from serviceDescription");
        return;
    }

    post([dacpId, copy = description](DacpBrowserController& self) {
        // An address may arrive before the resolve, in which case it creates the client.
        self.findOrCreateClient(dacpId).setServiceDescription(copy);
    });
}

void DacpBrowserController::onBrowserErrorAsync(const dnssd::Error& error)
{
    LOG_ERROR("Error: {}", error.text());
}

void DacpBrowserController::post(std::function<void(DacpBrowserController&)> step)
{
    MessageThreadGate::post([weak = weak_from_this(), step = std::move(step)] {
        if (const auto self = weak.lock())
            step(*self);
    });
}

DacpClient& DacpBrowserController::findOrCreateClient(DacpId dacpId)
{
    auto found = clients.find(dacpId);
    if (found != clients.end())
        return found->second;

    // The client is built in place from the controller's settings and then told its id.
    auto& client = clients.emplace(std::piecewise_construct, std::forward_as_tuple(dacpId),
                                   std::forward_as_tuple(clientSettings))
                       .first->second;
    client.setDacpId(dacpId);

    if (const auto remembered = activeRemotes.find(dacpId); remembered != activeRemotes.end())
    {
        client.setActiveRemote(juce::String(remembered->second.activeRemote));
        if (!remembered->second.peerAddress.empty())
            client.setPeerAddress(remembered->second.peerAddress);
    }

    return client;
}

void DacpBrowserController::serviceRemoved(DacpId dacpId, const dnssd::ServiceDescription& description)
{
    // Subscribers are told even when no client was held for this id.
    clients.erase(dacpId);

    listeners->call([dacpId](Subscriber& subscriber) { subscriber.onDacpClientRemoved(dacpId); });

    LOG_INFO("DACP Service removed: {}", forLog(description));
}

void DacpBrowserController::serviceResolved(DacpId dacpId, const dnssd::ServiceDescription& description)
{
    // A new client takes the remembered Active-Remote value and peer here; an existing one
    // was given them by setActiveRemote.
    auto& client = findOrCreateClient(dacpId);
    client.setServiceDescription(description);

    LOG_INFO("Added DacpClient for DACP-ID {}", dacpId);
}

#include "support/FakeAirplayServer.h"

#include <algorithm>

namespace tandrel::test
{
FakeAirplayServer::~FakeAirplayServer()
{
    // Subscribers are detached first, so none keeps a subscription into a list that is about to be
    // destroyed.
    subscribers.call([](IAirplayServerSubscriber& subscriber) { subscriber.subscription.reset(); });
    // Clients are destroyed newest first, each detaching its own subscribers. soloState is
    // declared before clients, so it is destroyed after all of them.
    while (! clients.empty()) // newest first
        clients.pop_back();
}

ScopedSubscription FakeAirplayServer::subscribe(IAirplayServerSubscriber* subscriber)
{
    if (subscriber == nullptr || subscribers.contains(subscriber))
        return {};

    for (auto& client : clients)
        subscriber->onClientAdded(*client);
    subscriber->onAirplayNameChanged(airplayName);
    subscriber->onExclusiveSoloActiveChanged(soloState.isExclusive());
    subscriber->onRestrictedAccessActiveChanged(restrictedAccessActive);
    return subscribers.add(subscriber);
}

void FakeAirplayServer::removeAirplayClientSession(DacpId id)
{
    auto* gone = findClient(id);
    if (gone == nullptr)
        return;

    // Subscribers hear of the removal while the client still exists, so they can read it inside
    // onClientRemoved.
    subscribers.call([gone](IAirplayServerSubscriber& s) { s.onClientRemoved(*gone); });
    // A subscriber may have changed the list meanwhile: erase by identity.
    clients.erase(std::remove_if(clients.begin(), clients.end(), [gone](auto& c) { return c.get() == gone; }),
                  clients.end());
}

void FakeAirplayServer::allowAirplayClientSession(DacpId id)
{
    if (auto* client = findClient(id))
        client->setAccessRestricted(false);
}

void FakeAirplayServer::setAirplayName(const juce::String& name)
{
    // An empty name falls back to "Tandrel"; setting the name already in use notifies no one.
    const auto newName = name.isEmpty() ? juce::String("Tandrel") : name;
    if (newName == airplayName)
        return;
    airplayName = newName;
    subscribers.call([this](IAirplayServerSubscriber& s) { s.onAirplayNameChanged(airplayName); });
}

void FakeAirplayServer::setExclusiveSoloActive(bool active)
{
    // Subscribers are told only when setExclusive returns true.
    if (soloState.setExclusive(active))
        subscribers.call([active](IAirplayServerSubscriber& s) { s.onExclusiveSoloActiveChanged(active); });
}

void FakeAirplayServer::setRestrictedAccessActive(bool active)
{
    // Notifies even when the value is unchanged; new clients take this value in connectClient.
    restrictedAccessActive = active;
    subscribers.call([active](IAirplayServerSubscriber& s) { s.onRestrictedAccessActiveChanged(active); });
}

FakeAirplayClient& FakeAirplayServer::connectClient(DacpId id)
{
    // Connecting an id that is already known returns its client and sends no second onClientAdded.
    if (auto* existing = findClient(id))
        return *existing;

    auto& client = *clients.emplace_back(std::make_unique<FakeAirplayClient>(id, soloState));
    // The new client has no subscribers yet, so its own notification reaches no one. Clearing the
    // log afterwards leaves `commands` to the user's actions only.
    client.setAccessRestricted(restrictedAccessActive);
    client.commands.clear(); // the server's doing, not the user's
    subscribers.call([&client](IAirplayServerSubscriber& s) { s.onClientAdded(client); });
    return client;
}

FakeAirplayClient* FakeAirplayServer::findClient(DacpId id)
{
    for (auto& client : clients)
        if (client->getDacpId() == id)
            return client.get();
    return nullptr;
}

void FakeAirplayServer::refuseConnection(const juce::String& message)
{
    subscribers.call([&message](IAirplayServerSubscriber& s) { s.onConnectionRefused(message); });
}
} // namespace tandrel::test

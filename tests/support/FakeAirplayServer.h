#pragma once

#include "airplay/IAirplayServer.h"
#include "airplay/IAirplayServerSubscriber.h"
#include "observer/SubscriberList.h"
#include "solo/SharedSoloState.h"
#include "support/FakeAirplayClient.h"

#include <memory>
#include <vector>

namespace tandrel::test
{
/** A server without a network, for view tests: `FakeAirplayClient`s come and go as the test
    says, subscribers get the real replay and notifications, and the settings behave as
    the real server's do. Message thread only. */
class FakeAirplayServer : public IAirplayServer
{
public:
    FakeAirplayServer() = default;
    ~FakeAirplayServer() override;

    ScopedSubscription subscribe(IAirplayServerSubscriber* subscriber) override;
    void removeAirplayClientSession(DacpId id) override;
    void allowAirplayClientSession(DacpId id) override;
    const juce::String& getAirplayName() override { return airplayName; }
    void setAirplayName(const juce::String& name) override;
    void setExclusiveSoloActive(bool active) override;
    void setRestrictedAccessActive(bool active) override;
    bool isBonjourServiceRunning() override { return bonjourServiceRunning; }

    /** A sender announces: its client is found, or created (restricted when restricted
        access is on) and announced to the subscribers with `onClientAdded`. */
    FakeAirplayClient& connectClient(DacpId id);

    /** The client of that identifier, or null. */
    FakeAirplayClient* findClient(DacpId id);

    /** A connection was refused with a text for the user. */
    void refuseConnection(const juce::String& message);

    bool bonjourServiceRunning = true;

private:
    SharedSoloState soloState; // outlives the clients, which leave it when they go
    std::vector<std::unique_ptr<FakeAirplayClient>> clients;
    juce::String airplayName { "Tandrel" };
    bool restrictedAccessActive = true;
    SubscriberList<IAirplayServerSubscriber> subscribers;
};
} // namespace tandrel::test

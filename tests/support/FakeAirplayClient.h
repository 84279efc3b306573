#pragma once

#include "airplay/DaapResponse.h"
#include "airplay/IAirplayClient.h"
#include "airplay/IAirplayClientSubscriber.h"
#include "airplay/SessionDescription.h"
#include "observer/SubscriberList.h"
#include "audio/MeterSource.h"
#include "solo/SharedSoloState.h"

#include <string>
#include <vector>

namespace tandrel::test
{
/** A client without a network, for view tests: it keeps what the "sender" reports, replays
    it to every new subscriber in the order the real session does, notifies through a real
    `SubscriberList`, takes part in a real `SharedSoloState`, and records the commands the
    user gave it. Message thread only. */
class FakeAirplayClient : public IAirplayClient, public SharedSoloState::Subscriber
{
public:
    FakeAirplayClient(DacpId id, SharedSoloState& soloState);
    ~FakeAirplayClient() override;

    DacpId getDacpId() override { return dacpId; }
    const SessionDescription& getSessionDescription() override { return sessionDescription; }
    juce::String getRemoteAddress() override { return remoteAddress; }
    IMeterSource& getMeterSource() override { return meterSource; }
    ScopedSubscription subscribe(IAirplayClientSubscriber* subscriber) override;
    void setVolume(double dB) override;
    double getVolume() override { return gain; }
    void setMute(bool mute) override;
    bool isMuted() override { return muted; }
    void setSolo(bool solo) override;
    void transportPlayPause(bool play) override;
    void transportNext() override;
    void transportPrev() override;
    void setAccessRestricted(bool restricted) override;
    bool isAccessRestricted() override { return accessRestricted; }

    // What the sender does; each notifies the subscribers as the real session would.
    void announce();
    void reportVolume(double dB);
    void reportAlbumArt(const juce::Image& image);
    void reportDaap(const DaapResponse& daap);
    void reportTransportState(TransportState state);
    void reportProgress(const Progress& newProgress);

    /** The user's commands in order, e.g. "setVolume -10", "setMute true", "transportNext". */
    std::vector<std::string> commands;

    SessionDescription sessionDescription;
    juce::String remoteAddress { "127.0.0.1" };
    MeterSource meterSource;
    bool muted = false;

private:
    void soloActiveStateChanged(bool active) override;
    void setGainFromDecibels(double dB);

    const DacpId dacpId;
    Progress progress;
    TransportState transportState = TransportState::Paused;
    float gain = 0.0f;
    DaapResponse daapResponse;
    juce::Image albumArt;
    bool accessRestricted = false;
    SubscriberList<IAirplayClientSubscriber> subscribers;
};
} // namespace tandrel::test

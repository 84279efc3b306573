#include "support/FakeAirplayClient.h"

#include <cmath>

namespace tandrel::test
{
namespace
{
// Spells a bool the way the command log shows it, e.g. "setMute true".
std::string flag(bool value)
{
    return value ? "true" : "false";
}
} // namespace

FakeAirplayClient::FakeAirplayClient(DacpId id, SharedSoloState& soloState) : dacpId(id)
{
    // Joins the solo state passed in, so setSolo and isSoloActive work through it; that state has
    // to outlive this client.
    attach(&soloState);
}

FakeAirplayClient::~FakeAirplayClient()
{
    // Subscribers still holding a subscription are cut loose before the list is destroyed. The
    // client pointer is cleared only where it points here, so a subscriber already moved to
    // another client keeps it.
    subscribers.call([this](IAirplayClientSubscriber& subscriber) {
        subscriber.subscription.reset();
        if (subscriber.client == this)
            subscriber.client = nullptr;
    });
}

ScopedSubscription FakeAirplayClient::subscribe(IAirplayClientSubscriber* subscriber)
{
    // A null or already-subscribed subscriber gets an empty subscription and no replay.
    if (subscriber == nullptr || subscribers.contains(subscriber))
        return {};

    subscriber->onSubscribed(*this);
    // Without a valid DacpId only onSubscribed is sent; with one, the stored state is replayed in
    // this order.
    if (dacpId.isValid())
    {
        subscriber->onProgressChanged(*this, progress);
        // The replay converts the stored linear gain back to decibels: gain 0.1 gives -20 dB, and
        // a gain of 0 (set from -30 dB or below) is reported as -30.
        subscriber->onVolumeChanged(*this, gain > 0.0f ? 20.0 * std::log10(gain) : -30.0);
        subscriber->onDaapChanged(*this, daapResponse);
        subscriber->onSoloActiveStateChanged(*this, isSoloActive());
        subscriber->onAccessRestrictedChanged(*this, accessRestricted);
        // Transport and album art are replayed only when they differ from the defaults, that is,
        // when playing or when art is present.
        if (transportState == TransportState::Playing)
            subscriber->onTransportStateChanged(*this, true);
        if (albumArt.isValid())
            subscriber->onAlbumArtReceived(*this, albumArt);
    }
    // The subscriber joins the list only after its replay; the returned subscription is what
    // removes it again.
    return subscribers.add(subscriber);
}

void FakeAirplayClient::setVolume(double dB)
{
    // Records the value as given, before conversion, e.g. "setVolume -10".
    commands.push_back("setVolume " + juce::String(dB).toStdString());
    setGainFromDecibels(dB);
}

void FakeAirplayClient::setMute(bool mute)
{
    commands.push_back("setMute " + flag(mute));
    // Only stored: no subscriber is told of a mute change.
    muted = mute;
}

void FakeAirplayClient::setSolo(bool solo)
{
    commands.push_back("setSolo " + flag(solo));
    // Subscribers are not notified here; they hear of solo changes only through
    // soloActiveStateChanged.
    setSoloActive(solo);
}

void FakeAirplayClient::transportPlayPause(bool play)
{
    // Only recorded; the transport state changes when the sender reports it through
    // reportTransportState.
    commands.push_back("transportPlayPause " + flag(play));
}

void FakeAirplayClient::transportNext()
{
    commands.push_back("transportNext");
}

void FakeAirplayClient::transportPrev()
{
    commands.push_back("transportPrev");
}

void FakeAirplayClient::setAccessRestricted(bool restricted)
{
    commands.push_back("setAccessRestricted " + flag(restricted));
    accessRestricted = restricted;
    // Unlike setMute, this notifies every subscriber, even when the value did not change.
    subscribers.call([this, restricted](IAirplayClientSubscriber& s) { s.onAccessRestrictedChanged(*this, restricted); });
}

void FakeAirplayClient::announce()
{
    // Nothing is stored, so a later subscriber gets no replay of an announcement.
    subscribers.call([this](IAirplayClientSubscriber& s) { s.onConnectionAnnounced(*this); });
}

void FakeAirplayClient::reportVolume(double dB)
{
    setGainFromDecibels(dB);
    // Subscribers get the dB value exactly as given, so -40 reaches them as -40, while a later
    // replay says -30.
    subscribers.call([this, dB](IAirplayClientSubscriber& s) { s.onVolumeChanged(*this, dB); });
}

void FakeAirplayClient::reportAlbumArt(const juce::Image& image)
{
    // An invalid image is stored as an empty one, and subscribers hear onAlbumArtRemoved instead
    // of receiving it.
    albumArt = image.isValid() ? image : juce::Image();
    if (albumArt.isValid())
        subscribers.call([this](IAirplayClientSubscriber& s) { s.onAlbumArtReceived(*this, albumArt); });
    else
        subscribers.call([this](IAirplayClientSubscriber& s) { s.onAlbumArtRemoved(*this); });
}

void FakeAirplayClient::reportDaap(const DaapResponse& daap)
{
    daapResponse = daap;
    subscribers.call([this](IAirplayClientSubscriber& s) { s.onDaapChanged(*this, daapResponse); });
}

void FakeAirplayClient::reportTransportState(TransportState state)
{
    transportState = state;
    // Only Playing counts as playing; every other state is reported as false.
    const auto playing = state == TransportState::Playing;
    subscribers.call([this, playing](IAirplayClientSubscriber& s) { s.onTransportStateChanged(*this, playing); });
}

void FakeAirplayClient::reportProgress(const Progress& newProgress)
{
    progress = newProgress;
    subscribers.call([this](IAirplayClientSubscriber& s) { s.onProgressChanged(*this, progress); });
}

void FakeAirplayClient::soloActiveStateChanged(bool active)
{
    subscribers.call([this, active](IAirplayClientSubscriber& s) { s.onSoloActiveStateChanged(*this, active); });
}

void FakeAirplayClient::setGainFromDecibels(double dB)
{
    // Converts decibels to linear gain: 0 dB gives 1, -6 dB about 0.501. Anything at or below -30
    // dB gives 0.
    gain = dB > -30.0 ? (float) std::pow(10.0, 0.05 * dB) : 0.0f;
}
} // namespace tandrel::test

#pragma once

#include "airplay/DaapResponse.h"
#include "airplay/IAirplayClient.h"
#include "observer/ScopedSubscription.h"

#include <juce_graphics/juce_graphics.h>

/** Observer of one client. It keeps the handle that `subscribe` returned in
    `subscription` and, when that handle is not empty, the client in `client`. Destroying
    the observer releases the subscription; a client destroyed first releases it and sets
    `client` to null, so an observer checks `client` before every use.

    Every callback comes on the message thread with the client first; the default bodies
    do nothing. */
class IAirplayClientSubscriber
{
public:
    virtual ~IAirplayClientSubscriber() = default;

    /** First call of `subscribe`, before the replay of the client's state. */
    virtual void onSubscribed(IAirplayClient&) {}
    virtual void onConnectionAnnounced(IAirplayClient&) {}
    virtual void onVolumeChanged(IAirplayClient&, double /*dB*/) {}
    virtual void onAlbumArtReceived(IAirplayClient&, const juce::Image&) {}
    virtual void onAlbumArtRemoved(IAirplayClient&) {}
    virtual void onDaapChanged(IAirplayClient&, const DaapResponse&) {}
    /** RECORD (true) and TEARDOWN (false); a replay only ever reports true. */
    virtual void onTransportStateChanged(IAirplayClient&, bool /*playing*/) {}
    virtual void onProgressChanged(IAirplayClient&, const IAirplayClient::Progress&) {}
    virtual void onSoloActiveStateChanged(IAirplayClient&, bool /*active*/) {}
    virtual void onAccessRestrictedChanged(IAirplayClient&, bool /*restricted*/) {}

    ScopedSubscription subscription;
    IAirplayClient* client = nullptr;
};

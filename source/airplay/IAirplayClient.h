#pragma once

#include "airplay/DacpId.h"
#include "observer/ScopedSubscription.h"
#include "audio/IMeterSource.h"

#include <juce_core/juce_core.h>

class IAirplayClientSubscriber;
class SessionDescription;

/** One sender's session as the rest of the system sees it. Message thread only. */
class IAirplayClient
{
public:
    /** Where the sender's current item stands, in RTP timestamp units (sample frames at
        44,100 Hz). */
    struct Progress
    {
        double start = 0.0;
        double current = 0.0;
        double end = 0.0;

        friend bool operator==(const Progress&, const Progress&) = default;
    };

    enum class TransportState
    {
        Playing = 0,
        Paused = 1,
    };

    virtual ~IAirplayClient() = default;

    virtual DacpId getDacpId() = 0;

    /** The SDP of the sender's newest connection, or an empty description. */
    virtual const SessionDescription& getSessionDescription() = 0;

    /** The sender's IP address; empty without a connection. */
    virtual juce::String getRemoteAddress() = 0;

    /** Levels of the client's output after gain. */
    virtual IMeterSource& getMeterSource() = 0;

    /** Calls `onSubscribed`, replays the current state, then registers the observer. Null,
        or an observer already registered, gets an empty handle and no calls. */
    virtual ScopedSubscription subscribe(IAirplayClientSubscriber* subscriber) = 0;

    /** The user's volume in dB; at or below -30 dB the client is silent. The sender is told. */
    virtual void setVolume(double dB) = 0;

    /** The current linear gain. */
    virtual double getVolume() = 0;

    virtual void setMute(bool mute) = 0;

    /** Whether the user muted the client; clients report no mute changes, so an observer
        that subscribes reads it. */
    virtual bool isMuted() = 0;

    virtual void setSolo(bool solo) = 0;

    /** Asks the sender to play (true) or pause (false). */
    virtual void transportPlayPause(bool play) = 0;
    virtual void transportNext() = 0;
    virtual void transportPrev() = 0;

    /** Observers always hear `onAccessRestrictedChanged`, also without a change. */
    virtual void setAccessRestricted(bool restricted) = 0;
    virtual bool isAccessRestricted() = 0;
};

#pragma once

#include "airplay/DacpId.h"
#include "observer/ScopedSubscription.h"

#include <juce_core/juce_core.h>

class IAirplayServerSubscriber;

/** The receiver as the rest of the system sees it. Message thread only. */
class IAirplayServer
{
public:
    virtual ~IAirplayServer() = default;

    /** Replays the current state to the observer (`onClientAdded` for every client, then
        the name, exclusive solo and restricted access), then registers it. Null, or an
        observer already registered, gets an empty handle and no calls. */
    virtual ScopedSubscription subscribe(IAirplayServerSubscriber* subscriber) = 0;

    /** Deny: the client is removed and destroyed; observers hear `onClientRemoved` first. */
    virtual void removeAirplayClientSession(DacpId id) = 0;

    /** Allow: the client is no longer restricted. */
    virtual void allowAirplayClientSession(DacpId id) = 0;

    virtual const juce::String& getAirplayName() = 0;

    /** Empty means the default name; observers hear of a change. */
    virtual void setAirplayName(const juce::String& name) = 0;

    /** Observers hear of a change only. */
    virtual void setExclusiveSoloActive(bool active) = 0;

    /** Observers always hear of it; applies to clients created afterwards. */
    virtual void setRestrictedAccessActive(bool active) = 0;

    /** Whether the system's DNS-SD service answers. */
    virtual bool isBonjourServiceRunning() = 0;
};

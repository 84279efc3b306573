#pragma once

#include "observer/ScopedSubscription.h"

#include <juce_core/juce_core.h>

class IAirplayClient;

/** Observer of the server. It keeps the handle that `subscribe` returned in
    `subscription`; destroying the observer releases it, and a server destroyed first
    empties it. Every callback comes on the message thread; the default bodies do nothing. */
class IAirplayServerSubscriber
{
public:
    virtual ~IAirplayServerSubscriber() = default;

    /** A client was created, or the replay of `subscribe`. */
    virtual void onClientAdded(IAirplayClient&) {}
    /** A client is about to be destroyed (it is already out of the mix). */
    virtual void onClientRemoved(IAirplayClient&) {}
    /** A connection was refused; the text is meant for the user. */
    virtual void onConnectionRefused(const juce::String& /*message*/) {}
    virtual void onAirplayNameChanged(const juce::String& /*name*/) {}
    virtual void onExclusiveSoloActiveChanged(bool /*active*/) {}
    virtual void onRestrictedAccessActiveChanged(bool /*active*/) {}

    ScopedSubscription subscription;
};

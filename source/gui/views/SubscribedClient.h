#pragma once

#include "airplay/IAirplayClientSubscriber.h"

/** The client an observer may act on: the one it holds while its subscription is live, or
    null. A control that acts on a sender does nothing without one. */
inline IAirplayClient* subscribedClient(const IAirplayClientSubscriber& subscriber)
{
    return subscriber.subscription.isEmpty() ? nullptr : subscriber.client;
}

/** Subscribes the observer to the client, keeping the handle and, when it is not empty, the
    client. A subscription the observer already holds is released first: a client refuses
    an observer it already has (an empty handle), and that empty handle must not then
    replace, and so release, the live one. The client's replay runs before this returns. */
inline void subscribeToClient(IAirplayClientSubscriber& subscriber, IAirplayClient& client)
{
    subscriber.subscription.reset();
    subscriber.client = nullptr;
    subscriber.subscription = client.subscribe(&subscriber);
    if (!subscriber.subscription.isEmpty())
        subscriber.client = &client;
}

#pragma once

#include "airplay/IAirplayClientSubscriber.h"

/** The client an observer may act on: the one it holds while its subscription is live, or
    null. A control that acts on a sender does nothing without one. */
inline IAirplayClient* subscribedClient(const IAirplayClientSubscriber& subscriber)
{
    return subscriber.subscription.isEmpty() ? nullptr : subscriber.client;
}

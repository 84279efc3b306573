#pragma once

#include "observer/ScopedSubscription.h"
#include "audio/IMeterSourceSubscriber.h"
#include "audio/MeterLevel.h"

#include <juce_core/juce_core.h>

/** Levels of an audio stream, published on the message thread. */
class IMeterSource
{
public:
    virtual ~IMeterSource() = default;

    /** Null, or an observer already subscribed, gets an empty handle. */
    virtual ScopedSubscription subscribe(IMeterSourceSubscriber* subscriber) = 0;

    /** One entry per channel, as published at the last tick. */
    virtual const juce::Array<MeterLevel>& getLevels() = 0;
};

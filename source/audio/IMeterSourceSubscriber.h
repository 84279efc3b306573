#pragma once

#include "observer/ScopedSubscription.h"
#include "audio/MeterLevel.h"

#include <juce_core/juce_core.h>

/** Observer of an `IMeterSource`. It keeps the handle that `subscribe` returned in
    `subscription`; destroying the observer releases it. A meter source that dies first
    empties `subscription`. */
class IMeterSourceSubscriber
{
public:
    virtual ~IMeterSourceSubscriber() = default;

    /** Message thread, 30 times a second: one level per channel. */
    virtual void onLevelsChanged(const juce::Array<MeterLevel>& levels) { juce::ignoreUnused(levels); }

    ScopedSubscription subscription;
};

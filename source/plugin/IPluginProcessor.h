#pragma once

#include "audio/IMeterSource.h"

/** What the editor may ask of the audio processor. */
class IPluginProcessor
{
public:
    virtual ~IPluginProcessor() = default;

    /** The meter of the processor's finished output. */
    virtual IMeterSource& getMeterSource() = 0;
};

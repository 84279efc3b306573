#pragma once

#include "PluginState_generated.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/** The plug-in state's bytes: a FlatBuffers `PluginState` without file identifier or size
    prefix, as hosts and the standalone application's saved-state file keep it. */
class PluginStateCodec
{
public:
    /** Packs with a fresh builder (1,024 bytes initial size); fields equal to their
        defaults are left out. */
    static std::vector<std::uint8_t> encode(const PluginStateT& state);

    /** Verifies the bytes with the default verifier options and unpacks them; null when
        they are not a `PluginState` buffer (shorter than 12 bytes, truncated, corrupted,
        another format). */
    static std::unique_ptr<PluginStateT> decode(const void* data, std::size_t size);
};

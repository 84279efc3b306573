/*
 * Forwards the plug-in state's packing and unpacking to the shared verified FlatBuffers helpers,
 * which define the stored byte form.
 */
#include "plugin/PluginStateCodec.h"

#include "plugin/VerifiedFlatBuffer.h"

std::vector<std::uint8_t> PluginStateCodec::encode(const PluginStateT& state)
{
    return verified_flatbuffer::pack<PluginState>(state);
}

std::unique_ptr<PluginStateT> PluginStateCodec::decode(const void* data, std::size_t size)
{
    return verified_flatbuffer::unpack<PluginState>(data, size);
}

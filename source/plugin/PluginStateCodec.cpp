#include "plugin/PluginStateCodec.h"

#include <flatbuffers/flatbuffers.h>

std::vector<std::uint8_t> PluginStateCodec::encode(const PluginStateT& state)
{
    flatbuffers::FlatBufferBuilder builder(1024);
    builder.Finish(PluginState::Pack(builder, &state));
    return { builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize() };
}

std::unique_ptr<PluginStateT> PluginStateCodec::decode(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return nullptr;
    flatbuffers::Verifier verifier(static_cast<const std::uint8_t*>(data), size);
    if (!verifier.VerifyBuffer<PluginState>(nullptr))
        return nullptr;
    return std::unique_ptr<PluginStateT>(flatbuffers::GetRoot<PluginState>(data)->UnPack());
}

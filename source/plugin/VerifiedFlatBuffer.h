#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/** The stored forms of the system's FlatBuffers tables (the plug-in state, the standalone
    application's saved state): no file identifier, no size prefix. */
namespace verified_flatbuffer
{
/** Packs the unpacked table with a fresh builder (1,024 bytes initial size); fields equal
    to their defaults are left out. */
template <typename Table>
std::vector<std::uint8_t> pack(const typename Table::NativeTableType& object)
{
    flatbuffers::FlatBufferBuilder builder(1024);
    builder.Finish(Table::Pack(builder, &object));
    return { builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize() };
}

/** Verifies the bytes with the default verifier options, nested tables and strings
    included, and unpacks them; null when they are not such a buffer (shorter than 12
    bytes, truncated, corrupted, another format). */
template <typename Table>
std::unique_ptr<typename Table::NativeTableType> unpack(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return nullptr;
    flatbuffers::Verifier verifier(static_cast<const std::uint8_t*>(data), size);
    if (!verifier.VerifyBuffer<Table>(nullptr))
        return nullptr;
    return std::unique_ptr<typename Table::NativeTableType>(flatbuffers::GetRoot<Table>(data)->UnPack());
}
} // namespace verified_flatbuffer

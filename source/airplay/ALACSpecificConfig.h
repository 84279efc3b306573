#pragma once

#include <array>
#include <cstdint>

/** The ALAC parameters of one stream, in host byte order, as the sender gives them in the
    fmtp line of its session description. */
struct ALACSpecificConfig
{
    std::uint32_t frameLength = 0; // frames per packet
    std::uint8_t compatibleVersion = 0;
    std::uint8_t bitDepth = 0;
    std::uint8_t pb = 0;
    std::uint8_t mb = 0;
    std::uint8_t kb = 0;
    std::uint8_t numChannels = 0;
    std::uint16_t maxRun = 0;
    std::uint32_t maxFrameBytes = 0;
    std::uint32_t avgBitRate = 0;
    std::uint32_t sampleRate = 0;

    static constexpr std::size_t serialisedSize = 24;

    /** The published magic-cookie layout: the fields in order, multi-byte ones big-endian. */
    std::array<std::uint8_t, serialisedSize> toBytes() const noexcept
    {
        std::array<std::uint8_t, serialisedSize> bytes {};
        auto put = [&bytes](std::size_t at, std::uint32_t value, int size) {
            for (int i = 0; i < size; ++i)
                bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
        };
        put(0, frameLength, 4);
        put(4, compatibleVersion, 1);
        put(5, bitDepth, 1);
        put(6, pb, 1);
        put(7, mb, 1);
        put(8, kb, 1);
        put(9, numChannels, 1);
        put(10, maxRun, 2);
        put(12, maxFrameBytes, 4);
        put(16, avgBitRate, 4);
        put(20, sampleRate, 4);
        return bytes;
    }

    bool operator==(const ALACSpecificConfig&) const = default;
};

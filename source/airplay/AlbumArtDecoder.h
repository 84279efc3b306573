#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

/** Turns the album art a sender sends (SET_PARAMETER with "image/jpeg" or "image/png")
    into an image. The bytes are peer input: any of them may be damaged or hostile.

    Only the format that the content type names is decoded, with the format's own library
    (libjpeg-turbo, libpng), whose errors end the decode instead of the process. The size
    comes from that library's own header pass and is checked against the pixel cap before
    anything is allocated for the picture. Every refusal logs a warning and gives a null
    image.

    Holds no state between calls; decoding runs on whichever thread calls it. */
class AlbumArtDecoder
{
public:
    /** Pictures of more pixels than this are refused (a cover is far smaller). */
    static constexpr std::int64_t defaultMaxPixels = 4096 * 4096;

    /** A progressive JPEG of more scans than this is refused, as libjpeg-turbo's own
        front end does: each scan costs a pass over the whole picture, so a body of tiny
        scans would otherwise hold the decoding thread for minutes. */
    static constexpr int maxJpegScans = 500;

    explicit AlbumArtDecoder(std::int64_t maxPixels = defaultMaxPixels) noexcept : maxPixels(maxPixels) {}

    /** The picture in `data`: an RGB image for a JPEG or an opaque PNG, a premultiplied
        ARGB image for a PNG with transparency; a null image for anything else. */
    juce::Image decode(std::string_view contentType, const void* data, std::size_t size) const;

private:
    juce::Image decodeJpeg(const std::uint8_t* data, std::size_t size) const;
    juce::Image decodePng(const std::uint8_t* data, std::size_t size) const;
    bool withinCap(std::string_view contentType, std::size_t size, std::int64_t width, std::int64_t height) const;

    std::int64_t maxPixels;
};

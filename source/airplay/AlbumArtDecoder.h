#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

/** Turns the album art a sender sends (SET_PARAMETER with "image/jpeg" or "image/png")
    into an image. The bytes are peer input: any of them may be damaged or hostile.

    Only the format that the content type names is decoded, with the format's own library
    (libjpeg-turbo, libpng), whose errors end the decode instead of the process. The size
    comes from that library's own header pass and is checked against the pixel cap before
    anything is allocated for the picture. Every refusal logs a warning and gives a null
    image.

    A cover is shown in a small square, so the picture is kept at most defaultMaxSide
    pixels on its longer side: larger ones are scaled down while they are decoded (aspect
    kept), JPEG through the decoder's own DCT scaling first, then by averaging.

    Holds no state between calls; decoding runs on whichever thread calls it. A decode
    can be abandoned from another thread through the flag it is given. */
class AlbumArtDecoder
{
public:
    /** Pictures of more pixels than this are refused (a cover is far smaller). */
    static constexpr std::int64_t defaultMaxPixels = 4096 * 4096;

    /** A progressive JPEG of more scans than this is refused, as libjpeg-turbo's own
        front end does: each scan costs a pass over the whole picture, so a body of tiny
        scans would otherwise hold the decoding thread for minutes. */
    static constexpr int maxJpegScans = 500;

    /** The longest side of a picture that is kept; about 1 MiB of pixels at most. */
    static constexpr int defaultMaxSide = 512;

    explicit AlbumArtDecoder(std::int64_t maxPixels = defaultMaxPixels, int maxSide = defaultMaxSide) noexcept
        : maxPixels(maxPixels)
        , maxSide(maxSide)
    {
    }

    /** The picture in `data`: an RGB image for a JPEG or an opaque PNG, a premultiplied
        ARGB image for a PNG with transparency, at most maxSide pixels wide and high; a
        null image for anything else. When `abandon` becomes true while the decode runs,
        it ends early with a null image and without a warning. */
    juce::Image decode(std::string_view contentType, const void* data, std::size_t size,
                       const std::atomic<bool>* abandon = nullptr) const;

    /** The same, asking `abandoned` whether to end early: before the picture is read,
        between JPEG row groups of every scan, and once more when it has been read. An
        empty function never abandons. */
    juce::Image decode(std::string_view contentType, const void* data, std::size_t size,
                       const std::function<bool()>& abandoned) const;

    /** True for the types it decodes, "image/jpeg" and "image/png". */
    static bool isImageType(std::string_view contentType) noexcept;

    /** The size a picture of width x height is kept at: itself when both sides are within
        maxSide, otherwise scaled so that the longer side is maxSide, aspect kept. */
    static std::pair<int, int> keptSize(int width, int height, int maxSide) noexcept;

private:
    juce::Image decodeJpeg(const std::uint8_t* data, std::size_t size, const std::function<bool()>& abandoned) const;
    juce::Image decodePng(const std::uint8_t* data, std::size_t size, const std::function<bool()>& abandoned) const;
    bool withinCap(std::string_view contentType, std::size_t size, std::int64_t width, std::int64_t height) const;

    std::int64_t maxPixels;
    int maxSide;
};

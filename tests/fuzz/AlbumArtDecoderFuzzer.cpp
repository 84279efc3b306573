// Feeds arbitrary bytes to the album-art decoder, once as a JPEG and once as a PNG: no
// crash, no memory or undefined-behaviour error, and an image only within the pixel cap
// and the kept size, in the format that the content type allows, with every pixel readable.

#include "FuzzCheck.h"
#include "airplay/AlbumArtDecoder.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>

namespace
{
// Far below the product's cap, so that a header naming a large picture costs little time;
// the check against the cap is the same code.
constexpr std::int64_t maxPixels = 512 * 512;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The decoder's warnings are still formatted, so their code runs, but go nowhere.
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const AlbumArtDecoder decoder(maxPixels);
    for (const bool jpeg : { true, false })
    {
        const auto image = decoder.decode(jpeg ? "image/jpeg" : "image/png", data, size);
        if (image.isNull())
            continue;

        const auto width = image.getWidth();
        const auto height = image.getHeight();
        FUZZ_CHECK(width > 0 && height > 0);
        FUZZ_CHECK(static_cast<std::int64_t>(width) * height <= maxPixels);
        FUZZ_CHECK(width <= AlbumArtDecoder::defaultMaxSide && height <= AlbumArtDecoder::defaultMaxSide);
        FUZZ_CHECK(image.getFormat() == juce::Image::RGB || (!jpeg && image.getFormat() == juce::Image::ARGB));

        // The corners and the last byte of the last row: a wrong stride shows under ASan.
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        std::uint32_t sum = 0;
        for (const int y : { 0, height - 1 })
            for (const int x : { 0, width - 1 })
                sum += pixels.getPixelColour(x, y).getARGB();
        sum += pixels.getLinePointer(height - 1)[width * pixels.pixelStride - 1];
        (void) sum;
    }
    return 0;
}

#include "airplay/AlbumArtDecoder.h"

#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LogText.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

namespace
{
void logRefusal(std::string_view contentType, std::size_t size, std::string_view reason)
{
    LOG_WARN("Album art ({}, {} bytes) not decoded: {}", qsl::escapeForLog(contentType), size,
             qsl::escapeForLog(reason));
}

// --- JPEG ------------------------------------------------------------------------------
//
// libjpeg reports a fatal error by calling error_exit, which must not return: the library
// continues on freed or missing tables if it does. Ours longjmps back to the decode, which
// then destroys the decompressor. Between the setjmp and any longjmp only C frames and the
// callbacks below run, and the function holding the setjmp keeps no object with a
// destructor, so jumping over them is well-defined.

struct JpegErrors
{
    jpeg_error_mgr manager; // first: libjpeg hands the callbacks a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] {};
    bool truncated = false;
};

struct JpegProgress
{
    jpeg_progress_mgr manager; // first, as above
    JpegErrors* errors = nullptr;
    const std::function<bool()>* abandoned = nullptr;
};

bool isAbandoned(const std::function<bool()>& abandoned)
{
    return abandoned && abandoned();
}

JpegErrors& errorsOf(j_common_ptr info)
{
    return *reinterpret_cast<JpegErrors*>(info->err);
}

[[noreturn]] void jpegErrorExit(j_common_ptr info)
{
    auto& errors = errorsOf(info);
    (*info->err->format_message)(info, errors.message);
    std::longjmp(errors.jump, 1);
}

void jpegEmitMessage(j_common_ptr info, int level)
{
    // Only warnings matter (trace messages are dropped); the end of the data before the
    // picture was complete makes libjpeg fill the rest with grey, which is no cover.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        errorsOf(info).truncated = true;
}

void jpegProgress(j_common_ptr info)
{
    if (!info->is_decompressor)
        return;
    auto* progress = reinterpret_cast<JpegProgress*>(info->progress);
    // Called for every row group of every scan: a decode that is no longer wanted (the
    // process is quitting) ends here rather than after all of its passes.
    if (progress->abandoned != nullptr && isAbandoned(*progress->abandoned))
    {
        std::snprintf(progress->errors->message, sizeof(progress->errors->message), "abandoned");
        std::longjmp(progress->errors->jump, 1);
    }
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > AlbumArtDecoder::maxJpegScans)
    {
        std::snprintf(progress->errors->message, sizeof(progress->errors->message),
                      "Progressive JPEG image has more than %d scans", AlbumArtDecoder::maxJpegScans);
        std::longjmp(progress->errors->jump, 1);
    }
}

/** What one JPEG decode owns, kept outside the function that holds the setjmp. */
struct JpegDecode
{
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    JpegProgress progress {};
    juce::Image image;
    std::optional<juce::Image::BitmapData> pixels;
    std::pair<int, int> kept {};
    bool overCap = false;
};

#if JUCE_BIG_ENDIAN
constexpr auto jpegPixelLayout = JCS_EXT_RGB; // juce::PixelRGB's byte order
#else
constexpr auto jpegPixelLayout = JCS_EXT_BGR;
#endif

/** The smallest DCT scaling (n/8) whose output still covers the size to keep, so that
    libjpeg does most of the shrinking and only a small step is left to averaging. */
unsigned int jpegScaleEighths(std::int64_t width, std::int64_t height, std::pair<int, int> kept)
{
    for (unsigned int n = 1; n < 8; ++n)
        if ((width * n + 7) / 8 >= kept.first && (height * n + 7) / 8 >= kept.second)
            return n;
    return 8;
}

/** Runs libjpeg over the bytes; false on any error, with the reason in the decode's
    message, or with `overCap` when the header names too many pixels. */
template <typename CapCheck>
bool runJpeg(JpegDecode& decode, const std::uint8_t* data, std::size_t size, int maxSide, CapCheck&& withinCap)
{
    if (setjmp(decode.errors.jump) != 0)
        return false;

    jpeg_create_decompress(&decode.info);
    decode.progress.manager.progress_monitor = jpegProgress;
    decode.progress.errors = &decode.errors;
    decode.info.progress = &decode.progress.manager;
    jpeg_mem_src(&decode.info, data, static_cast<unsigned long>(size));

    jpeg_read_header(&decode.info, TRUE);
    if (!withinCap(decode.info.image_width, decode.info.image_height))
    {
        decode.overCap = true;
        return false;
    }

    decode.info.out_color_space = jpegPixelLayout;
    decode.kept = AlbumArtDecoder::keptSize(static_cast<int>(decode.info.image_width),
                                            static_cast<int>(decode.info.image_height), maxSide);
    decode.info.scale_num = jpegScaleEighths(decode.info.image_width, decode.info.image_height, decode.kept);
    decode.info.scale_denom = 8;
    jpeg_calc_output_dimensions(&decode.info);
    const auto scaledWidth = decode.info.output_width;
    const auto scaledHeight = decode.info.output_height;
    jpeg_start_decompress(&decode.info);
    const auto width = static_cast<int>(decode.info.output_width);
    const auto height = static_cast<int>(decode.info.output_height);
    if (decode.info.output_components != 3 || decode.info.output_width != scaledWidth
        || decode.info.output_height != scaledHeight || width < decode.kept.first || height < decode.kept.second)
    {
        std::snprintf(decode.errors.message, sizeof(decode.errors.message), "unexpected output layout");
        return false;
    }

    decode.image = juce::Image(juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    decode.pixels.emplace(decode.image, juce::Image::BitmapData::writeOnly);
    if (decode.pixels->pixelStride != 3)
    {
        std::snprintf(decode.errors.message, sizeof(decode.errors.message), "unexpected pixel layout");
        return false;
    }

    while (decode.info.output_scanline < decode.info.output_height)
    {
        JSAMPROW row = decode.pixels->getLinePointer(static_cast<int>(decode.info.output_scanline));
        if (jpeg_read_scanlines(&decode.info, &row, 1) != 1)
            break; // only a suspending data source returns no line; ours never suspends
    }
    jpeg_finish_decompress(&decode.info);
    if (decode.errors.truncated)
    {
        std::snprintf(decode.errors.message, sizeof(decode.errors.message), "truncated JPEG data");
        return false;
    }
    return decode.info.output_scanline == decode.info.output_height;
}

// --- Scaling down -----------------------------------------------------------------------

/** The picture scaled down to width x height, each kept pixel the average of the source
    area it covers (partly covered source pixels count by the part they contribute), so
    no source pixel is skipped and fine patterns do not alias. Every byte of a pixel is
    averaged alike, which is right for RGB and for premultiplied ARGB. Integer sums keep
    the result exact: a flat colour stays that colour. */
juce::Image shrink(const juce::Image& source, int width, int height)
{
    const juce::Image::BitmapData from(source, juce::Image::BitmapData::readOnly);
    juce::Image result(source.getFormat(), width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData to(result, juce::Image::BitmapData::writeOnly);
    const auto channels = static_cast<std::size_t>(from.pixelStride);
    if (to.pixelStride != from.pixelStride)
        return {};

    // Source column i spans [i * width, (i + 1) * width) and kept column x spans
    // [x * sourceWidth, (x + 1) * sourceWidth): their overlap is column i's weight in x.
    struct Span
    {
        std::size_t first;
        std::vector<std::uint64_t> weights;
    };
    const auto spans = [](std::uint64_t sourceLength, std::uint64_t keptLength) {
        std::vector<Span> result(keptLength);
        for (std::uint64_t x = 0; x < keptLength; ++x)
        {
            const auto begin = x * sourceLength, end = (x + 1) * sourceLength;
            auto& span = result[x];
            span.first = begin / keptLength;
            for (auto i = span.first; i * keptLength < end; ++i)
                span.weights.push_back(std::min(end, (i + 1) * keptLength) - std::max(begin, i * keptLength));
        }
        return result;
    };
    const auto sourceWidth = static_cast<std::uint64_t>(from.width);
    const auto sourceHeight = static_cast<std::uint64_t>(from.height);
    const auto columns = spans(sourceWidth, static_cast<std::uint64_t>(width));
    const auto rows = spans(sourceHeight, static_cast<std::uint64_t>(height));
    const auto area = sourceWidth * sourceHeight;

    std::vector<std::uint64_t> rowSums(static_cast<std::size_t>(width) * channels);
    std::vector<std::uint64_t> sums(rowSums.size());
    std::size_t summedRow = std::numeric_limits<std::size_t>::max();
    for (int y = 0; y < height; ++y)
    {
        std::fill(sums.begin(), sums.end(), 0);
        const auto& rowSpan = rows[static_cast<std::size_t>(y)];
        for (std::size_t k = 0; k < rowSpan.weights.size(); ++k)
        {
            const auto sourceRow = rowSpan.first + k;
            if (sourceRow != summedRow) // a row on a boundary serves two kept rows
            {
                const auto* line = from.getLinePointer(static_cast<int>(sourceRow));
                for (std::size_t x = 0; x < columns.size(); ++x)
                {
                    const auto& span = columns[x];
                    std::uint64_t* sum = &rowSums[x * channels];
                    std::fill(sum, sum + channels, 0);
                    const auto* pixel = line + span.first * channels;
                    for (const auto weight : span.weights)
                    {
                        for (std::size_t c = 0; c < channels; ++c)
                            sum[c] += weight * pixel[c];
                        pixel += channels;
                    }
                }
                summedRow = sourceRow;
            }
            const auto weight = rowSpan.weights[k];
            for (std::size_t i = 0; i < sums.size(); ++i)
                sums[i] += weight * rowSums[i];
        }
        auto* line = to.getLinePointer(y);
        for (std::size_t i = 0; i < sums.size(); ++i)
            line[i] = static_cast<std::uint8_t>((sums[i] + area / 2) / area);
    }
    return result;
}

// --- PNG -------------------------------------------------------------------------------
//
// libpng's simplified reading API catches the library's errors itself (it returns 0 with
// a message), reads the header before the pixels, and writes into a buffer we provide.

#if JUCE_BIG_ENDIAN
constexpr png_uint_32 pngOpaqueLayout = PNG_FORMAT_RGB; // juce::PixelRGB's byte order
constexpr png_uint_32 pngAlphaLayout = PNG_FORMAT_ARGB; // juce::PixelARGB's byte order
#else
constexpr png_uint_32 pngOpaqueLayout = PNG_FORMAT_BGR;
constexpr png_uint_32 pngAlphaLayout = PNG_FORMAT_BGRA;
#endif

constexpr std::string_view jpegType = "image/jpeg";
constexpr std::string_view pngType = "image/png";
} // namespace

bool AlbumArtDecoder::isImageType(std::string_view contentType) noexcept
{
    return contentType == jpegType || contentType == pngType;
}

std::pair<int, int> AlbumArtDecoder::keptSize(int width, int height, int maxSide) noexcept
{
    if (width <= maxSide && height <= maxSide)
        return { width, height };
    const auto longer = static_cast<std::int64_t>(std::max(width, height));
    const auto scaled = [&](int side) {
        return static_cast<int>(std::max<std::int64_t>(1, (side * std::int64_t { maxSide } + longer / 2) / longer));
    };
    return { scaled(width), scaled(height) };
}

juce::Image AlbumArtDecoder::decode(std::string_view contentType, const void* data, std::size_t size,
                                    const std::atomic<bool>* abandon) const
{
    if (abandon == nullptr)
        return decode(contentType, data, size, std::function<bool()> {});
    return decode(contentType, data, size, [abandon] { return abandon->load(std::memory_order_relaxed); });
}

juce::Image AlbumArtDecoder::decode(std::string_view contentType, const void* data, std::size_t size,
                                    const std::function<bool()>& abandon) const
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (bytes == nullptr || size == 0)
    {
        logRefusal(contentType, size, "no data");
        return {};
    }
    if (contentType == jpegType)
        return decodeJpeg(bytes, size, abandon);
    if (contentType == pngType)
        return decodePng(bytes, size, abandon);
    logRefusal(contentType, size, "not a supported image type");
    return {};
}

bool AlbumArtDecoder::withinCap(std::string_view contentType, std::size_t size, std::int64_t width,
                                std::int64_t height) const
{
    if (width > 0 && height > 0 && width <= maxPixels / height)
        return true;
    LOG_WARN("Album art ({}, {} bytes) refused: {}x{} is more than {} pixels", contentType, size, width, height,
             maxPixels);
    return false;
}

juce::Image AlbumArtDecoder::decodeJpeg(const std::uint8_t* data, std::size_t size,
                                        const std::function<bool()>& abandon) const
{
    if (size > std::numeric_limits<unsigned long>::max())
    {
        logRefusal(jpegType, size, "too large");
        return {};
    }

    JpegDecode decode;
    decode.info.err = jpeg_std_error(&decode.errors.manager);
    decode.errors.manager.error_exit = jpegErrorExit;
    decode.errors.manager.emit_message = jpegEmitMessage;
    decode.progress.abandoned = &abandon;

    const bool decoded = runJpeg(decode, data, size, maxSide, [this, size](std::int64_t width, std::int64_t height) {
        return withinCap(jpegType, size, width, height);
    });
    decode.pixels.reset();
    jpeg_destroy_decompress(&decode.info); // also after a failed create: it checks what exists

    if (isAbandoned(abandon))
        return {};
    if (!decoded)
    {
        if (!decode.overCap)
            logRefusal(jpegType, size, decode.errors.message);
        return {};
    }
    const auto [width, height] = decode.kept;
    if (decode.image.getWidth() == width && decode.image.getHeight() == height)
        return decode.image;
    return shrink(decode.image, width, height);
}

juce::Image AlbumArtDecoder::decodePng(const std::uint8_t* data, std::size_t size,
                                       const std::function<bool()>& abandon) const
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, data, size) == 0)
    {
        logRefusal(pngType, size, png.message);
        return {};
    }
    if (!withinCap(pngType, size, png.width, png.height))
    {
        png_image_free(&png);
        return {};
    }

    if (isAbandoned(abandon))
    {
        png_image_free(&png);
        return {};
    }

    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = alpha ? pngAlphaLayout : pngOpaqueLayout;
    // 16-bit samples without a gAMA or sRGB chunk are sRGB in practice, as 8-bit ones are;
    // read as linear (the library's default) they come out pale.
    png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    juce::Image image(alpha ? juce::Image::ARGB : juce::Image::RGB, static_cast<int>(png.width),
                      static_cast<int>(png.height), false, juce::SoftwareImageType());
    {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        if (pixels.pixelStride != static_cast<int>(PNG_IMAGE_PIXEL_SIZE(png.format)))
        {
            png_image_free(&png);
            logRefusal(pngType, size, "unexpected pixel layout");
            return {};
        }
        // For 8-bit components the row stride counts bytes. The call frees the reader.
        if (png_image_finish_read(&png, nullptr, pixels.data, pixels.lineStride, nullptr) == 0)
        {
            logRefusal(pngType, size, png.message);
            return {};
        }
        if (alpha) // the simplified API gives straight alpha; images here are premultiplied
            for (int y = 0; y < pixels.height; ++y)
            {
                auto* line = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y));
                for (int x = 0; x < pixels.width; ++x)
                    line[x].premultiply();
            }
    }
    if (isAbandoned(abandon))
        return {};
    const auto [width, height] = keptSize(image.getWidth(), image.getHeight(), maxSide);
    if (image.getWidth() == width && image.getHeight() == height)
        return image;
    return shrink(image, width, height);
}

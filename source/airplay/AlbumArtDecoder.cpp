#include "airplay/AlbumArtDecoder.h"

#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LogText.h"

#include <csetjmp>
#include <limits>
#include <cstdio> // jpeglib.h needs FILE
#include <optional>
#include <string>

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
};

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
    bool overCap = false;
};

#if JUCE_BIG_ENDIAN
constexpr auto jpegPixelLayout = JCS_EXT_RGB; // juce::PixelRGB's byte order
#else
constexpr auto jpegPixelLayout = JCS_EXT_BGR;
#endif

/** Runs libjpeg over the bytes; false on any error, with the reason in the decode's
    message, or with `overCap` when the header names too many pixels. */
template <typename CapCheck>
bool runJpeg(JpegDecode& decode, const std::uint8_t* data, std::size_t size, CapCheck&& withinCap)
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
    decode.info.scale_num = 1;
    decode.info.scale_denom = 1;
    jpeg_start_decompress(&decode.info);
    const auto width = static_cast<int>(decode.info.output_width);
    const auto height = static_cast<int>(decode.info.output_height);
    if (decode.info.output_components != 3 || width != static_cast<int>(decode.info.image_width)
        || height != static_cast<int>(decode.info.image_height))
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

juce::Image AlbumArtDecoder::decode(std::string_view contentType, const void* data, std::size_t size) const
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (bytes == nullptr || size == 0)
    {
        logRefusal(contentType, size, "no data");
        return {};
    }
    if (contentType == jpegType)
        return decodeJpeg(bytes, size);
    if (contentType == pngType)
        return decodePng(bytes, size);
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

juce::Image AlbumArtDecoder::decodeJpeg(const std::uint8_t* data, std::size_t size) const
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

    const bool decoded = runJpeg(decode, data, size, [this, size](std::int64_t width, std::int64_t height) {
        return withinCap(jpegType, size, width, height);
    });
    decode.pixels.reset();
    jpeg_destroy_decompress(&decode.info); // also after a failed create: it checks what exists

    if (decoded)
        return decode.image;
    if (!decode.overCap)
        logRefusal(jpegType, size, decode.errors.message);
    return {};
}

juce::Image AlbumArtDecoder::decodePng(const std::uint8_t* data, std::size_t size) const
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

    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = alpha ? pngAlphaLayout : pngOpaqueLayout;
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
    return image;
}

/*
 * Produces test images in memory. The framework encodes the usual JPEG and PNG files of four flat
 * colour quadrants, and libpng and libjpeg are driven directly for a 16-bit PNG and for a
 * progressive JPEG with a chosen scan script. The other helpers patch bytes of such files so that
 * their headers contradict their data. They find JPEG segments by walking big-endian segment
 * lengths from the start, and they rewrite PNG's IHDR at fixed offsets, recomputing its CRC.
 */
#include "support/TestImages.h"

#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <csetjmp>
#include <jpeglib.h>
#include <png.h>

namespace tandrel::test
{
namespace
{
// Throws when the framework cannot encode, so a caller never gets an empty byte string in place of
// an image.
std::string encode(juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    if (!format.writeImageToStream(image, stream))
        throw std::runtime_error("the framework could not encode the test image");
    return std::string(static_cast<const char*>(stream.getData()), stream.getDataSize());
}

juce::Image testImage(int width, int height, bool alpha)
{
    // The image starts cleared; with alpha each pixel gets alpha 128 of 255, which is about half
    // transparent.
    juce::Image image(alpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto colour = testImageColour(x, y, width, height);
            image.setPixelAt(x, y, alpha ? colour.withAlpha(std::uint8_t { 128 }) : colour);
        }
    return image;
}

// Reads the two bytes at `at` as an unsigned big-endian value, so 01 02 gives 258; at() throws if
// either byte lies past the end.
std::size_t bigEndian16(const std::string& bytes, std::size_t at)
{
    return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes.at(at))) << 8
           | static_cast<std::uint8_t>(bytes.at(at + 1));
}

void putBigEndian16(std::string& bytes, std::size_t at, int value)
{
    bytes.at(at) = static_cast<char>((value >> 8) & 0xFF);
    bytes.at(at + 1) = static_cast<char>(value & 0xFF);
}

/** Offset of the first segment with that marker, walking the segments from the start of
    the image (the encoder writes no parameterless markers before the scan). */
std::size_t findJpegSegment(const std::string& jpeg, std::uint8_t marker)
{
    // Starts after the two-byte SOI. Each segment is FF, a marker, then a length that counts
    // itself but not the marker, so the next one begins 2 + length further on. The walk stops at a
    // byte that is not FF, such as scan data, and then throws.
    for (std::size_t i = 2; i + 4 <= jpeg.size();)
    {
        if (static_cast<std::uint8_t>(jpeg[i]) != 0xFF)
            break;
        if (static_cast<std::uint8_t>(jpeg[i + 1]) == marker)
            return i;
        i += 2 + bigEndian16(jpeg, i + 2);
    }
    throw std::runtime_error("test JPEG lacks the segment");
}

std::size_t startOfFrame(const std::string& jpeg)
{
    // 0xC0 marks the baseline start of frame, the kind the framework's baseline encoder writes.
    return findJpegSegment(jpeg, 0xC0);
}

std::uint32_t crc32(const std::string& bytes, std::size_t from, std::size_t count)
{
    // The bitwise CRC-32 that PNG chunks use: start from all ones, shift right and fold in the
    // reflected polynomial when the low bit is set, then invert at the end.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < from + count; ++i)
    {
        crc ^= static_cast<std::uint8_t>(bytes.at(i));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    // Writes the most significant byte first, so 0x01020304 becomes 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}
} // namespace

juce::Colour testImageColour(int x, int y, int width, int height)
{
    // The quadrants split at half the size rounded down, so with width 5 the right half starts at
    // x = 2.
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    if (!bottom)
        return right ? juce::Colour(230, 40, 20) : juce::Colour(20, 200, 60);
    return right ? juce::Colour(30, 60, 220) : juce::Colour(240, 220, 100);
}

std::string testJpeg(int width, int height)
{
    juce::JPEGImageFormat format;
    // Quality near the top keeps compression loss small on the flat quadrants.
    format.setQuality(0.95f);
    return encode(format, testImage(width, height, false));
}

std::string testPng(int width, int height, bool alpha)
{
    juce::PNGImageFormat format;
    return encode(format, testImage(width, height, alpha));
}

std::string testPng16(int width, int height)
{
    std::string png;
    auto* writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // An info structure is made only when the write structure exists; the cleanup below also
    // covers the case where the write structure is null.
    auto* info = writer != nullptr ? png_create_info_struct(writer) : nullptr;
    if (info == nullptr)
    {
        png_destroy_write_struct(&writer, nullptr);
        throw std::runtime_error("testPng16: libpng could not start");
    }
    // Six bytes per pixel: three channels of two bytes each.
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 6);
    // libpng reports errors by a longjmp back to this point; the handler frees both structures and
    // turns the failure into an exception.
    if (setjmp(png_jmpbuf(writer)) != 0)
    {
        png_destroy_write_struct(&writer, &info);
        throw std::runtime_error("testPng16: libpng failed");
    }
    // Output is appended to the string found through the io pointer; the flush callback has
    // nothing to do.
    png_set_write_fn(
        writer, &png,
        [](png_structp w, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(w))->append(reinterpret_cast<const char*>(data), size);
        },
        [](png_structp) {});
    // The image is RGB at 16 bits per channel, and no chunk beyond this header is set before the
    // image data.
    png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 16,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer, info);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto colour = testImageColour(x, y, width, height);
            // Repeating the byte maps an 8-bit value v to v * 257, so 255 becomes 65535 and red
            // 230 becomes 59110.
            const std::uint8_t channels[] { colour.getRed(), colour.getGreen(), colour.getBlue() };
            for (std::size_t c = 0; c < 3; ++c) // 8 bits to 16 by repeating the byte, big-endian
                row[static_cast<std::size_t>(x) * 6 + 2 * c] = row[static_cast<std::size_t>(x) * 6 + 2 * c + 1] = channels[c];
        }
        png_write_row(writer, row.data());
    }
    // Writes the closing IEND chunk through the same callback.
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return png;
}

std::string progressiveJpeg(int width, int height, int scans)
{
    // A DC scan, then for each AC coefficient in turn a first scan of its upper bits and
    // one refinement per lower bit: up to 1 + 63 * 8 scans, every one of them valid.
    std::vector<jpeg_scan_info> script { { 1, { 0 }, 0, 0, 0, 0 } };
    // Each AC coefficient k gets a first scan with Ah 0 and Al 7, then seven refinements that each
    // lower Al by one. That is 8 scans per coefficient, and 1 + 63 * 8 = 505 entries in all.
    for (int k = 1; k < 64; ++k)
    {
        script.push_back({ 1, { 0 }, k, k, 0, 7 });
        for (int ah = 7; ah > 0; --ah)
            script.push_back({ 1, { 0 }, k, k, ah, ah - 1 });
    }
    if (scans < 2 || scans > static_cast<int>(script.size()))
        throw std::invalid_argument("progressiveJpeg: scan count out of range");
    // resize keeps the first scans in order. For example, 10 gives the DC scan, coefficient 1's
    // first scan and its seven refinements, and coefficient 2's first scan.
    script.resize(static_cast<std::size_t>(scans));

    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output and sets buffer and size as compression proceeds; the
    // buffer is released with free after the string has copied it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // jpeg_set_defaults resets the scan script, so the custom script is attached only after it.
    jpeg_set_defaults(&info);
    info.scan_info = script.data();
    info.num_scans = scans;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width));
    while (info.next_scanline < info.image_height)
    {
        for (int x = 0; x < width; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<JSAMPLE>((x * 7 + static_cast<int>(info.next_scanline) * 13) & 0xFF);
        JSAMPROW rows[] { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied before the compressor is destroyed and the buffer freed.
    std::string jpeg(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return jpeg;
}

std::string withJpegFrameSize(std::string jpeg, int width, int height)
{
    // After the SOF marker (2), its length (2) and precision (1), height and width follow as
    // big-endian 16-bit values at offsets 5 and 7.
    const auto frame = startOfFrame(jpeg);
    putBigEndian16(jpeg, frame + 5, height);
    putBigEndian16(jpeg, frame + 7, width);
    return jpeg;
}

std::string withJpegScanTables(std::string jpeg, std::uint8_t selectors)
{
    // FF DA, length (2), component count (1), then per component: id (1), tables (1).
    jpeg.at(findJpegSegment(jpeg, 0xDA) + 6) = static_cast<char>(selectors);
    return jpeg;
}

std::string jpegWithHiddenFrame(int width, int height)
{
    // A 16 x 16 image supplies both the real data and the header of the decoy frame.
    const auto small = testJpeg(16, 16);
    const auto frame = startOfFrame(small);
    // Copies the whole SOF segment, with its marker and length.
    const auto fakeFrame = small.substr(frame, 2 + bigEndian16(small, frame + 2));
    const auto real = withJpegFrameSize(small, width, height);

    // SOI, RST0, two bytes that a decoder skips as garbage but a careless walk reads as
    // the length of RST0's segment, the real image without its SOI, then the fake frame.
    // The walk jumps from the RST0 (offset 2) by 2 + length to the fake frame's offset.
    const auto fakeFrameOffset = 4 + 2 + (real.size() - 2);
    // The fake frame starts after SOI (2), RST0 (2), the two disguised bytes (2) and real without
    // its SOI. The walk from offset 2 adds 2 + length, so the length is that offset minus 4. For a
    // real image of 600 bytes, the offset is 604 and the length 600.
    const auto disguisedLength = static_cast<int>(fakeFrameOffset - 2 - 2);
    // A real image too large for this two-byte length throws rather than producing a file whose
    // walk lands elsewhere.
    if (disguisedLength > 0xFEFF)
        throw std::runtime_error("hidden-frame JPEG too large for its disguise");
    // The two dots only reserve the place that putBigEndian16 then overwrites with the length.
    std::string jpeg = real.substr(0, 2) + "\xFF\xD0" + "..";
    putBigEndian16(jpeg, 4, disguisedLength);
    return jpeg + real.substr(2) + fakeFrame;
}

std::string withPngSize(std::string png, std::uint32_t width, std::uint32_t height)
{
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ..., CRC of type and data.
    putBigEndian32(png, 16, width);
    putBigEndian32(png, 20, height);
    // The CRC covers the type and data, 4 + 13 bytes from offset 12, and is stored right after
    // them at 12 + 17 = 29.
    putBigEndian32(png, 29, crc32(png, 12, 17));
    return png;
}

std::string gifLargerThanItsScreen(int screenWidth, int screenHeight, int imageWidth, int imageHeight)
{
    // GIF stores its sizes little-endian, unlike the JPEG and PNG fields above.
    auto littleEndian16 = [](int value) {
        return std::string { static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF) };
    };
    std::string gif = "GIF89a";
    gif += littleEndian16(screenWidth) + littleEndian16(screenHeight);
    gif += std::string("\x80\x00\x00", 3); // a global colour table of two entries
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    gif += std::string("\x2C\x00\x00\x00\x00", 5); // image descriptor at (0, 0)
    gif += littleEndian16(imageWidth) + littleEndian16(imageHeight);
    // A packed byte of zero: no local colour table and no interlacing.
    gif += std::string("\x00", 1);
    gif += std::string("\x02\x01\x2C\x00", 4); // LZW code size 2: clear code, end code
    // ';' is the GIF trailer that ends the file.
    return gif + ";";
}
} // namespace tandrel::test

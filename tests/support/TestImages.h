#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>

namespace tandrel::test
{
/** The colour of pixel (x, y) in the images below: four flat quadrants whose red, green
    and blue differ, so that swapped channels or rows show, and which survive JPEG well. */
juce::Colour testImageColour(int x, int y, int width, int height);

/** A JPEG of the test colours, written by the framework's encoder (baseline, one scan). */
std::string testJpeg(int width, int height);

/** A PNG of the test colours; with `alpha`, every pixel is half transparent. */
std::string testPng(int width, int height, bool alpha = false);

/** A PNG of the test colours with 16 bits per channel and no gAMA, sRGB or other chunk
    that names a colour space, as some cover art is saved. */
std::string testPng16(int width, int height);

/** A progressive grey JPEG of the given number of scans (at least 2, at most 505), each
    a valid step of the progression. */
std::string progressiveJpeg(int width, int height, int scans);

/** The JPEG with the size in its frame header replaced: the data no longer fits the size. */
std::string withJpegFrameSize(std::string jpeg, int width, int height);

/** The JPEG with the table selector byte of its scan header's first component replaced
    (high nibble: DC table, low nibble: AC table). */
std::string withJpegScanTables(std::string jpeg, std::uint8_t selectors);

/** A JPEG whose frame is `width` x `height`, behind a parameterless RST0 marker whose two
    following bytes, read as a segment length, skip the real frame and land on a 16 x 16
    frame header placed after the end of the image. */
std::string jpegWithHiddenFrame(int width, int height);

/** The PNG with the size in its IHDR chunk replaced (the chunk's CRC made to match). */
std::string withPngSize(std::string png, std::uint32_t width, std::uint32_t height);

/** A GIF whose logical screen is small and whose one image descriptor is larger. */
std::string gifLargerThanItsScreen(int screenWidth, int screenHeight, int imageWidth, int imageHeight);
} // namespace tandrel::test

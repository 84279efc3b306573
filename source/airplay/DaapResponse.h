#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

/** The track metadata a sender reports in a DAAP (DMAP) body: a sequence of items, each
    a 4-byte tag, a 4-byte big-endian length and that many payload bytes. "mlit" is a
    container whose payload is itself a sequence of items; the four string items below
    carry UTF-8 text without terminator. Everything else is skipped. */
class DaapResponse
{
public:
    juce::String itemName;   // "minm", the track title
    juce::String songAlbum;  // "asal"
    juce::String songArtist; // "asar"
    juce::String songGenre;  // "asgn"

    /** The most bytes of one text that are kept: more than a row can show. A longer text
        is cut there, before any character that would be split. */
    static constexpr int maxTextBytes = 1024;

    /** Reads the body in place. Returns 0 when it was read to its end, 1 when an item
        could not be read. Fields whose items are present are replaced, others kept. */
    int parse(const std::uint8_t* data, std::size_t size);

    /** Reads one item: 0 go on, 1 stop with an error. */
    int parseItem(juce::InputStream& stream);

    /** True when code has at least four characters and the tag's bytes, most significant
        first, equal the first four. */
    static bool tagEquals(std::int32_t tag, const char* code);

    /** Reads a length and that many bytes of text. A length that is negative or runs past
        the end gives an empty text, and reading continues right after the length field.
        At most maxTextBytes are kept; reading continues after the whole text. Text that
        is not valid UTF-8 is sanitised (see qsl::sanitizeUtf8). */
    static juce::String readString(juce::InputStream& stream);

    /** The tag as four characters; bytes that are not printable ASCII show as "?". */
    static juce::String tagToString(std::int32_t tag);

    bool isEmpty() const;
    juce::String toString() const;
};

/*
 * Parses a DMAP body item by item from a stream over the caller's bytes, keeping the four text
 * fields and skipping everything else. A "mlit" container is entered by reading only its length,
 * so its children are parsed just like top-level items. Every skip and read is bounded by the
 * bytes left, so a damaged length can end the parse or empty a field but never reads past the
 * buffer.
 */
#include "airplay/DaapResponse.h"

#include "airplay/PeerText.h"
#include "qsl-common-cpp/text/Utf8.h"

#include <algorithm>
#include <cstring>
#include <string>

int DaapResponse::parse(const std::uint8_t* data, std::size_t size)
{
    // The stream reads the caller's bytes without copying them, so they must stay valid until
    // parse returns.
    juce::MemoryInputStream stream(data, size, false);
    while (!stream.isExhausted())
    {
        // Items read before the failing one keep the values they set.
        if (parseItem(stream) != 0)
            return 1;
    }
    return 0;
}

int DaapResponse::parseItem(juce::InputStream& stream)
{
    if (stream.isExhausted())
        return 1;

    // Fewer than four bytes left: they are consumed and read as tag 0, which is no known
    // tag, so the skip below ends the data.
    const auto tag = static_cast<std::int32_t>(stream.readIntBigEndian());

    // The length is read and discarded. Only a length with its top bit set, such as 0x80000000,
    // reads as negative and fails.
    if (tagEquals(tag, "mlit"))
        return stream.readIntBigEndian() < 0 ? 1 : 0;

    if (tagEquals(tag, "minm"))
        itemName = readString(stream);
    else if (tagEquals(tag, "asal"))
        songAlbum = readString(stream);
    else if (tagEquals(tag, "asar"))
        songArtist = readString(stream);
    else if (tagEquals(tag, "asgn"))
        songGenre = readString(stream);
    else
    {
        // Read as unsigned, a length such as 0xFFFFFFFF is 4294967295; with 10 bytes left, 10 are
        // skipped, which ends the loop.
        const auto length = static_cast<std::uint32_t>(stream.readIntBigEndian());
        const auto remaining = stream.getNumBytesRemaining();
        stream.skipNextBytes(std::min<juce::int64>(length, remaining));
    }
    return 0;
}

bool DaapResponse::tagEquals(std::int32_t tag, const char* code)
{
    if (code == nullptr || std::strlen(code) < 4)
        return false;

    const auto value = static_cast<std::uint32_t>(tag);
    for (int i = 0; i < 4; ++i)
    {
        // For i = 0 the top byte is compared: tag 0x6D6C6974 gives 0x6D, 'm'.
        const auto byte = static_cast<unsigned char>(value >> (8 * (3 - i)));
        if (byte != static_cast<unsigned char>(code[i]))
            return false;
    }
    return true;
}

juce::String DaapResponse::readString(juce::InputStream& stream)
{
    const auto length = stream.readIntBigEndian();
    if (length < 0 || length > stream.getNumBytesRemaining())
        return {};

    // A length of 3000 keeps 1024 bytes and skips the other 1976.
    const auto kept = std::min(length, maxTextBytes);
    std::string bytes(static_cast<std::size_t>(kept), '\0');
    if (stream.read(bytes.data(), kept) != kept)
        return {};
    stream.skipNextBytes(length - kept);
    // Only a cut text can end in part of a character, so only then is the tail trimmed.
    if (kept < length)
        qsl::dropSplitCharacter(bytes);
    return peerText(bytes);
}

juce::String DaapResponse::tagToString(std::int32_t tag)
{
    const auto value = static_cast<std::uint32_t>(tag);
    // Tags come from the peer: anything but printable ASCII shows as "?".
    char text[5] = {};
    for (int i = 0; i < 4; ++i)
    {
        const auto byte = static_cast<unsigned char>(value >> (8 * (3 - i)));
        // 0x20 to 0x7E is the printable ASCII range.
        text[i] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    return juce::String(text);
}

bool DaapResponse::isEmpty() const
{
    return itemName.isEmpty() && songAlbum.isEmpty() && songArtist.isEmpty() && songGenre.isEmpty();
}

juce::String DaapResponse::toString() const
{
    return "itemName=" + itemName + ", songAlbum=" + songAlbum + ", songArtist=" + songArtist
           + ", songGenre=" + songGenre;
}

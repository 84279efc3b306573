/*
 * Runs the request-head grammar as a numbered state machine, one byte per consume call. parse
 * resets the per-request state, then feeds bytes until the head completes or fails. The method,
 * the URI and the header names all collect in nameBuffer, and values collect in valueBuffer. Each
 * finished field is written straight into the caller's request, while consumed counts every byte
 * against maxHeadBytes.
 */
#include "airplay/RtspRequestParser.h"

namespace
{
bool isMethodChar(unsigned char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool isControl(unsigned char c) { return c <= 0x1F || c == 0x7F; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is7Bit(unsigned char c) { return c < 0x80; }

constexpr char cr = '\r';
constexpr char lf = '\n';

// The version line "RTSP/" is matched one byte per state, 4 to 8.
constexpr char versionPrefix[] = "RTSP/";
// After complete, the state stays here, so any further byte passed to consume falls to the default
// case and is invalid until parse resets it.
constexpr int doneState = 19;
} // namespace

RtspRequestParser::Result RtspRequestParser::parse(RtspRequest& request, const char* data, std::size_t size)
{
    nameBuffer.clear();
    valueBuffer.clear();
    consumed = 0;
    state = 1;

    for (std::size_t i = 0; i < size; ++i)
    {
        // Stops at the first byte that completes or fails, so bytes after the head stay unread:
        // for "OPTIONS * RTSP/1.0\r\n\r\n" followed by a body, complete comes at byte 22.
        const auto result = consume(request, data[i]);
        if (result != Result::needMore)
            return result;
    }
    return Result::needMore;
}

RtspRequestParser::Result RtspRequestParser::append(std::string& buffer, char byte, std::size_t limit)
{
    // The size is checked before appending, so a field may hold exactly limit bytes: a 32-letter
    // method passes, and a 33rd letter is invalid.
    if (buffer.size() >= limit)
        return Result::invalid;
    buffer += byte;
    return Result::needMore;
}

RtspRequestParser::Result RtspRequestParser::consume(RtspRequest& request, char byte)
{
    ++consumed;
    if (consumed > maxHeadBytes)
        return Result::invalid;

    const auto c = static_cast<unsigned char>(byte);

    switch (state)
    {
        case 1:
            if (!isMethodChar(c))
                return Result::invalid;
            // The first byte must be A to Z or '_', so a method is never empty and lower case is
            // refused.
            state = 2;
            return append(nameBuffer, byte, maxMethodBytes);

        case 2:
            if (c == ' ')
            {
                request.method = nameBuffer;
                nameBuffer.clear();
                state = 3;
                return Result::needMore;
            }
            if (!isMethodChar(c))
                return Result::invalid;
            return append(nameBuffer, byte, maxMethodBytes);

        case 3:
            if (isControl(c))
                return Result::invalid;
            // A space straight after the method's space yields an empty URI, and bytes of 0x80 and
            // above are kept in it.
            if (c == ' ')
            {
                request.uri = nameBuffer;
                nameBuffer.clear();
                state = 4;
                return Result::needMore;
            }
            return append(nameBuffer, byte, maxUriBytes);

        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            if (byte != versionPrefix[state - 4])
                return Result::invalid;
            ++state;
            return Result::needMore;

        case 9:
            if (!isDigit(c))
                return Result::invalid;
            // Each version number is one digit: "RTSP/10.0" fails at state 10, where '0' is not
            // '.'.
            request.versionMajor = c - '0';
            state = 10;
            return Result::needMore;

        case 10:
            if (byte != '.')
                return Result::invalid;
            state = 11;
            return Result::needMore;

        case 11:
            if (!isDigit(c))
                return Result::invalid;
            request.versionMinor = c - '0';
            state = 12;
            return Result::needMore;

        case 12:
            if (byte != cr)
                return Result::invalid;
            state = 13;
            return Result::needMore;

        case 13:
        case 17:
            if (byte != lf)
                return Result::invalid;
            state = 14;
            return Result::needMore;

        case 14:
            if (byte == cr)
            {
                // An empty line ends the head; so does a line without a colon, whose name
                // is dropped.
                nameBuffer.clear();
                state = 18;
                return Result::needMore;
            }
            if (!is7Bit(c))
                return Result::invalid;
            if (byte == ':')
            {
                state = 15;
                return Result::needMore;
            }
            // Names are not checked further, so an empty name or one containing spaces is stored
            // as read.
            return append(nameBuffer, byte, maxHeaderNameBytes);

        case 15:
            // Exactly one space is required: "Name:value" is invalid, and a second space becomes
            // the value's first byte.
            if (byte != ' ')
                return Result::invalid;
            state = 16;
            return Result::needMore;

        case 16:
            if (!is7Bit(c))
                return Result::invalid;
            if (byte == cr)
            {
                const bool replaces = request.headers.count(nameBuffer) > 0;
                // Only a new name counts against maxHeaderCount: with 64 distinct names a 65th is
                // invalid, while a repeat of one of them still replaces its value.
                if (!replaces && request.headers.size() >= maxHeaderCount)
                    return Result::invalid;
                request.headers[nameBuffer] = valueBuffer;
                nameBuffer.clear();
                valueBuffer.clear();
                state = 17;
                return Result::needMore;
            }
            return append(valueBuffer, byte, maxHeaderValueBytes);

        case 18:
            if (byte != lf)
                return Result::invalid;
            state = doneState;
            return Result::complete;

        default:
            return Result::invalid;
    }
}

/*
 * Parses an SDP body one byte at a time with a four-state machine: state 0 wants the type letter,
 * 1 the "=", 2 collects the value up to LF or CR, and 3 requires the LF after a CR. endLine hands
 * each finished line to storeLine, which writes the field its letter selects or, for "a=" lines,
 * splits name and value into the attribute map. parse drives consume over the body and then
 * finish; reset rewinds only the machine.
 */
#include "airplay/SessionDescription.h"

#include "airplay/PeerText.h"

#include <limits>

namespace
{
// The codes consume, parse, finish and endLine return.
constexpr int accepted = 1;
constexpr int rejected = 2;

// Unknown lower-case letters map to none, so their lines are checked for form and then dropped by
// storeLine.
SessionDescription::LineType lineTypeFor(char letter)
{
    using LineType = SessionDescription::LineType;
    switch (letter)
    {
        case 'v': return LineType::version;
        case 'o': return LineType::originator;
        case 's': return LineType::sessionName;
        case 'i': return LineType::sessionTitle;
        case 'c': return LineType::connectionInfo;
        case 't': return LineType::sessionActiveTime;
        case 'm': return LineType::mediaTransport;
        case 'a': return LineType::attribute;
        default: return LineType::none;
    }
}

// A decimal integer the forgiving way: leading white space, an optional sign, the digits
// up to the first non-digit, 0 without digits. Saturates instead of overflowing.
int readInteger(const std::string& text)
{
    std::size_t i = 0;
    // Skips space and tab through carriage return.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;

    // A sign is skipped either way, but only '-' negates: "+7" reads 7 and a lone "-" reads 0.
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;

    constexpr long long limit = std::numeric_limits<int>::max();
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        // Pinned at limit + 1 so later digits cannot overflow and a negation still reaches the int
        // minimum: "-2147483648" reads that minimum, "99999999999" reads the int maximum.
        if (value > limit)
            value = limit + 1;
    }
    if (negative)
        return static_cast<int>(std::max(-value, static_cast<long long>(std::numeric_limits<int>::min())));
    return static_cast<int>(std::min(value, limit));
}

} // namespace

SessionDescription::SessionDescription() = default;

int SessionDescription::parse(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
    {
        // Lines stored before the rejected byte stay in the fields.
        if (consume(static_cast<char>(data[i])) != accepted)
            return rejected;
    }
    return finish();
}

int SessionDescription::finish()
{
    // State 0 means an empty body or one ending right after a line end; state 1 is a letter
    // without "="; states 2 and 3 store the pending line, so a body ending in a lone CR is stored
    // too.
    switch (state)
    {
        case 0: return accepted;
        case 1: return rejected;
        default: return endLine();
    }
}

int SessionDescription::endLine()
{
    // storeLine fails only for a new attribute name beyond maxAttributes.
    if (!storeLine())
        return rejected;
    lineBuffer.clear();
    lineType = LineType::none;
    state = 0;
    return accepted;
}

int SessionDescription::consume(char byte)
{
    switch (state)
    {
        case 0:
            // An empty line (a bare LF) is rejected here too, since LF is no lower-case letter.
            if (byte < 'a' || byte > 'z')
                return rejected;
            lineType = lineTypeFor(byte);
            state = 1;
            return accepted;

        case 1:
            if (byte != '=')
                return rejected;
            state = 2;
            return accepted;

        case 2:
            if (byte == '\n')
                return endLine();
            // NUL bytes are left out of the value.
            if (byte == '\r')
                state = 3;
            else if (byte != '\0')
                lineBuffer += byte;
            return accepted;

        case 3:
            if (byte != '\n')
                return rejected;
            return endLine();

        default:
            return rejected;
    }
}

bool SessionDescription::storeLine()
{
    switch (lineType)
    {
        case LineType::none: return true;
        // A repeated line of the same type overwrites the earlier value.
        case LineType::version: version = readInteger(lineBuffer); return true;
        case LineType::originator: originator = peerText(lineBuffer); return true;
        case LineType::sessionName: sessionName = peerText(lineBuffer); return true;
        case LineType::sessionTitle: sessionTitle = peerText(lineBuffer); return true;
        case LineType::connectionInfo: connectionInfo = peerText(lineBuffer); return true;
        case LineType::sessionActiveTime: sessionActiveTime = peerText(lineBuffer); return true;
        case LineType::mediaTransport: mediaTransport = peerText(lineBuffer); return true;
        case LineType::attribute: break;
    }

    // Splits at the first colon only: "rtpmap:96 AppleLossless" gives name "rtpmap" and value "96
    // AppleLossless"; without a colon the whole line is the name and the value is empty.
    const auto colon = lineBuffer.find(':');
    const std::string_view line = lineBuffer;
    const auto name = peerText(line.substr(0, colon));
    const auto value = colon == std::string::npos ? juce::String() : peerText(line.substr(colon + 1));

    // At the bound an existing name may still be updated; only the 257th distinct name rejects the
    // line.
    if (attributes.size() >= maxAttributes && !attributes.containsKey(name))
        return false;

    attributes.set(name, value);
    return true;
}

void SessionDescription::reset()
{
    lineBuffer.clear();
    state = 0;
    lineType = LineType::none;
}

juce::String SessionDescription::toString() const
{
    juce::String text = "Session Description:\n";
    text << "Version: " << version << "\n";
    text << "  Originator: " << originator << "\n";
    text << "  Session name: " << sessionName << "\n";
    text << "  Session title: " << sessionTitle << "\n";
    text << "  Connection info: " << connectionInfo << "\n";
    text << "  Session active time: " << sessionActiveTime << "\n";
    text << "  Media transport: " << mediaTransport << "\n";
    text << "  Attributes: \n";

    const auto& names = attributes.getAllKeys();
    const auto& values = attributes.getAllValues();
    for (int i = 0; i < names.size(); ++i)
        text << "    " << names[i] << " = " << (i < values.size() ? values[i] : juce::String("n/a")) << "\n";
    return text;
}

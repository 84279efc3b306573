#pragma once

#include "airplay/SdpAttributes.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

/** The parsed SDP body of an ANNOUNCE: the sender's session lines and its attributes
    (among them the AES IV, the wrapped AES key and the ALAC parameters). Each line is a
    lower-case type letter, "=", a value and a line end, CR LF or a bare LF (RFC 4566 asks
    parsers to take both); the end of the body ends its last line too. Line types other
    than the ones kept here are accepted and dropped. A value (copies are deep); parse
    each body into a new record, so nothing from an earlier body survives into the checks
    of a later one. */
class SessionDescription
{
public:
    enum class LineType
    {
        none = 0,
        version = 1,
        originator = 2,
        sessionName = 3,
        sessionTitle = 4,
        connectionInfo = 5,
        sessionActiveTime = 6,
        mediaTransport = 7,
        attribute = 8,
    };

    /** More distinct attribute names than this reject the body: senders send a handful. */
    static constexpr int maxAttributes = 256;

    SessionDescription();

    /** Parses one whole body: feeds the bytes to consume in order, then finish(). Returns
        1 when every byte was accepted (also for none), 2 at the first byte that is not, or
        when the last line is incomplete; what was stored before stays. */
    int parse(const std::uint8_t* data, std::size_t size);

    /** One step: 1 accepted, 2 rejected. */
    int consume(char byte);

    /** Ends the body: a last line without line end is stored as if it had one. Returns 2
        when that line has no "=" (or is an attribute beyond the bound), otherwise 1. */
    int finish();

    /** Empties the line buffer and returns the parser to its first state; fields stay. */
    void reset();

    juce::String toString() const;

    int version = -1;
    juce::String originator;
    juce::String sessionName;
    juce::String sessionTitle;
    juce::String connectionInfo;
    juce::String sessionActiveTime;
    juce::String mediaTransport;
    SdpAttributes attributes; // names compare without regard to case

private:
    int state = 0;
    LineType lineType = LineType::none;
    std::string lineBuffer; // the value's bytes, taken as (sanitised) UTF-8 when stored

    bool storeLine();
    int endLine();
};

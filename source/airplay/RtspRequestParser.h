#pragma once

#include "airplay/RtspRequest.h"

#include <cstddef>
#include <string>

/** Reads an RTSP request head byte by byte: the request line ("METHOD uri RTSP/d.d"),
    header lines ("Name: value") and the empty line that ends the head. Strict about the
    request line and the ": " separator, silent about header names, no line folding.

    Every field is bounded, and so is the whole head (maxHeadBytes), so a peer that never
    sends the empty line cannot make anyone buffer more than that: the head is reported
    invalid as soon as a bound is passed. Use a fresh parser, or call parse again, for
    every request. */
class RtspRequestParser
{
public:
    enum class Result
    {
        complete = 0, // the request line and header lines were read through the empty line
        needMore = 1, // every byte was accepted; the head is not finished
        invalid = 2,  // a byte not allowed where it stands, or a bound was passed
    };

    static constexpr std::size_t maxHeadBytes = 64 * 1024;
    static constexpr std::size_t maxMethodBytes = 32;
    static constexpr std::size_t maxUriBytes = 4096;
    static constexpr std::size_t maxHeaderNameBytes = 256;
    static constexpr std::size_t maxHeaderValueBytes = 8192;
    static constexpr std::size_t maxHeaderCount = 64;

    /** Parses from the first byte of data, writing the request's fields as they complete
        (the request is not cleared first: pass a new one). Returns the first result other
        than needMore, or needMore when every byte was accepted. */
    Result parse(RtspRequest& request, const char* data, std::size_t size);

    /** One step of the grammar. */
    Result consume(RtspRequest& request, char byte);

    /** Bytes fed in since parse began; after complete, the head's length through its
        final line feed, where the body starts. */
    std::size_t getConsumedBytes() const { return consumed; }

private:
    int state = 1;
    std::string nameBuffer; // also collects the method and the URI
    std::string valueBuffer;
    std::size_t consumed = 0;

    Result append(std::string& buffer, char byte, std::size_t limit);
};

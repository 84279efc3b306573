// Feeds arbitrary bytes to the request parser. Besides memory and undefined-behaviour
// errors it checks the parser's promises: the consumed count stays within the input and
// the head bound, the Content-Length check never throws, and a complete head survives a
// round trip through its wire form.

#include "FuzzCheck.h"
#include "airplay/RtspRequestParser.h"
#include "airplay/RtspResponse.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RtspRequestParser parser;
    RtspRequest request;
    const auto result = parser.parse(request, reinterpret_cast<const char*>(data), size);

    FUZZ_CHECK(parser.getConsumedBytes() <= size);
    FUZZ_CHECK(parser.getConsumedBytes() <= RtspRequestParser::maxHeadBytes + 1);
    FUZZ_CHECK(result != RtspRequestParser::Result::needMore || parser.getConsumedBytes() == size);

    if (result != RtspRequestParser::Result::complete)
        return 0;

    FUZZ_CHECK(parser.getConsumedBytes() <= RtspRequestParser::maxHeadBytes);
    FUZZ_CHECK(request.headers.size() <= RtspRequestParser::maxHeaderCount);

    const auto length = request.getContentLength();
    FUZZ_CHECK(!length || *length <= RtspRequest::maxContentLength);
    (void) request.toString();

    const auto wire = request.serialize();
    RtspRequestParser again;
    RtspRequest reparsed;
    FUZZ_CHECK(again.parse(reparsed, wire.data(), wire.size()) == RtspRequestParser::Result::complete);
    FUZZ_CHECK(again.getConsumedBytes() == wire.size());
    FUZZ_CHECK(reparsed.method == request.method);
    FUZZ_CHECK(reparsed.uri == request.uri);
    FUZZ_CHECK(reparsed.headers == request.headers);

    // Answer it the way the connection does, echoing peer text into the response.
    RtspResponse response;
    response.status = size > 0 ? data[0] * 4 : 200;
    response.headers = request.headers;
    response.content = request.uri;
    const auto& serialized = response.serialize();
    FUZZ_CHECK(serialized.rfind("RTSP/1.0 ", 0) == 0);
    (void) response.toString();
    return 0;
}

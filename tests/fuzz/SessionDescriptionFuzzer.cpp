// Feeds arbitrary bytes to the SDP parser: no memory or undefined-behaviour error, every
// kept text is valid UTF-8, the attribute bound holds, and the byte machine gives the
// same record whether the body comes in one piece or byte by byte in two.

#include "FuzzCheck.h"
#include "airplay/SessionDescription.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace
{
void checkText(const juce::String& text)
{
    FUZZ_CHECK(isValidUtf8(text.toStdString()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SessionDescription whole;
    const auto result = whole.parse(data, size);
    FUZZ_CHECK(result == 1 || result == 2);
    FUZZ_CHECK(whole.attributes.size() <= SessionDescription::maxAttributes);

    for (const auto* text : { &whole.originator, &whole.sessionName, &whole.sessionTitle, &whole.connectionInfo,
                              &whole.sessionActiveTime, &whole.mediaTransport })
        checkText(*text);
    for (const auto& name : whole.attributes.getAllKeys())
        checkText(name);
    for (const auto& value : whole.attributes.getAllValues())
        checkText(value);
    (void) whole.toString();

    if (result == 1 && size > 0)
    {
        const std::size_t split = data[0] % size;
        SessionDescription pieces;
        for (const auto [from, to] : { std::pair { std::size_t { 0 }, split }, std::pair { split, size } })
            for (auto i = from; i < to; ++i)
                FUZZ_CHECK(pieces.consume(static_cast<char>(data[i])) == 1);
        FUZZ_CHECK(pieces.finish() == 1);
        FUZZ_CHECK(pieces.toString() == whole.toString());
    }
    return 0;
}

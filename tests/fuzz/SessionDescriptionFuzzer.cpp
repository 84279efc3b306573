// Feeds arbitrary bytes to the SDP parser: no memory or undefined-behaviour error, every
// kept text is valid UTF-8, the attribute bound holds, and the byte machine gives the
// same record whether the body comes in one piece or two.

#include "FuzzCheck.h"
#include "airplay/SessionDescription.h"

#include <cstddef>
#include <cstdint>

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
        FUZZ_CHECK(pieces.parse(data, split) == 1);
        FUZZ_CHECK(pieces.parse(data + split, size - split) == 1);
        FUZZ_CHECK(pieces.toString() == whole.toString());
    }
    return 0;
}

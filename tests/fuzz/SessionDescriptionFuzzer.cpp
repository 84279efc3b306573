// Feeds arbitrary bytes to the SDP parser: no memory or undefined-behaviour error, every
// kept text is valid UTF-8, the attribute bound holds, and a body whose last line has no
// line end gives the same record as with one.

#include "FuzzCheck.h"
#include "airplay/SessionDescription.h"

#include <cstddef>
#include <cstdint>
#include <string>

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

    // A last line without its line end is kept as if it had one.
    if (result == 1 && size > 0 && data[size - 1] != '\n')
    {
        std::string ended(reinterpret_cast<const char*>(data), size);
        ended += '\n';
        SessionDescription withLineEnd;
        FUZZ_CHECK(withLineEnd.parse(reinterpret_cast<const std::uint8_t*>(ended.data()), ended.size()) == 1);
        FUZZ_CHECK(withLineEnd.toString() == whole.toString());
    }
    return 0;
}

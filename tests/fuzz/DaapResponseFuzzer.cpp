// Feeds arbitrary bytes to the DAAP parser: no memory or undefined-behaviour error, and
// every text it keeps is valid UTF-8 and within the kept length whatever the peer sent.

#include "FuzzCheck.h"
#include "airplay/DaapResponse.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DaapResponse daap;
    const auto result = daap.parse(data, size);
    FUZZ_CHECK(result == 0 || result == 1);

    for (const auto* text : { &daap.itemName, &daap.songAlbum, &daap.songArtist, &daap.songGenre })
    {
        const auto utf8 = text->toStdString();
        FUZZ_CHECK(utf8.size() <= 3 * size); // a replaced byte grows to three
        FUZZ_CHECK(utf8.size() <= 3 * static_cast<std::size_t>(DaapResponse::maxTextBytes));
        FUZZ_CHECK(isValidUtf8(utf8));
    }
    (void) daap.toString();
    (void) daap.isEmpty();
    return 0;
}

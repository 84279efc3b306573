/*
 * FUZZ_CHECK prints the failed condition with its file and line to stderr, then aborts, which
 * libFuzzer records as a crash. isValidUtf8 walks the text sequence by sequence and returns false
 * at the first one qsl::utf8SequenceLength rejects; empty text is valid.
 */
#pragma once

#include "qsl-common-cpp/text/Utf8.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken invariant is a finding: report it and abort so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                \
    do                                                                                       \
    {                                                                                        \
        if (!(condition))                                                                    \
        {                                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)

inline bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        // ASCII bytes skip the library call; any other byte advances by the reported length, and a
        // non-positive length means invalid.
        if (static_cast<unsigned char>(text[i]) < 0x80)
            ++i;
        else if (const auto length = qsl::utf8SequenceLength(text, i); length > 0)
            i += length;
        else
            return false;
    }
    return true;
}

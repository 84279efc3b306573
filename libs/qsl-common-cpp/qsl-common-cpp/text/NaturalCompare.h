#pragma once

namespace qsl
{
/** Compares two zero-terminated byte strings in natural order, so that numbers inside
    names sort by value ("track2" before "track10"). White space is skipped; a digit run
    that starts with '0' is compared left-aligned, digit by digit, like a fraction; other
    characters compare as signed 8-bit values (bytes of 128 and above sort first).
    Returns -1, 0 or +1. The order is a strict weak ordering on any input, so it can drive
    std::sort. */
int naturalCompare(const char* a, const char* b);

/** naturalCompare with the letters a to z folded to upper case first. */
int naturalCompareIgnoreCase(const char* a, const char* b);
} // namespace qsl

#include "qsl-common-cpp/text/NaturalCompare.h"

namespace qsl
{
namespace
{
// The classifications of the "C" locale, written out: the C library's functions follow
// the process's current locale, which the framework or a host may have changed, and they
// are undefined for negative char values.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int compareSigned(char a, char b)
{
    const auto sa = static_cast<signed char>(a);
    const auto sb = static_cast<signed char>(b);
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
}

/** Digit runs where either starts with '0': the first differing digit decides, and a run
    that is a prefix of the other sorts first. */
int compareLeftAligned(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        const bool da = isDigit(*a);
        const bool db = isDigit(*b);
        if (! da && ! db)
            return 0;
        if (! da)
            return -1;
        if (! db)
            return 1;
        if (*a != *b)
            return *a < *b ? -1 : 1;
    }
}

/** Digit runs read as numbers: the longer run is the larger number; between runs of one
    length the first differing digit decides. */
int compareAsNumbers(const char* a, const char* b)
{
    int firstDifference = 0;
    for (;; ++a, ++b)
    {
        const bool da = isDigit(*a);
        const bool db = isDigit(*b);
        if (! da && ! db)
            return firstDifference;
        if (! da)
            return -1;
        if (! db)
            return 1;
        if (firstDifference == 0 && *a != *b)
            firstDifference = *a < *b ? -1 : 1;
    }
}

int compareNatural(const char* a, const char* b, bool foldCase)
{
    for (;;)
    {
        while (isSpace(*a))
            ++a;
        while (isSpace(*b))
            ++b;

        char ca = *a;
        char cb = *b;

        if (isDigit(ca) && isDigit(cb))
        {
            const int runs = (ca == '0' || cb == '0') ? compareLeftAligned(a, b) : compareAsNumbers(a, b);
            if (runs != 0)
                return runs;
        }

        if (ca == 0 && cb == 0)
            return 0;

        if (foldCase)
        {
            ca = toUpper(ca);
            cb = toUpper(cb);
        }

        if (const int chars = compareSigned(ca, cb); chars != 0)
            return chars;

        ++a;
        ++b;
    }
}
} // namespace

int naturalCompare(const char* a, const char* b)
{
    return compareNatural(a, b, false);
}

int naturalCompareIgnoreCase(const char* a, const char* b)
{
    return compareNatural(a, b, true);
}
} // namespace qsl

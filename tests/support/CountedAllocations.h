#pragma once

// Replaces the global allocation functions of the test program that includes this header, so
// that a test can count the allocations one thread makes (an audio path must make none).
// Include it from exactly one source file of a program. The sanitizers bring allocators of
// their own: under them nothing is replaced and TANDREL_COUNT_ALLOCATIONS stays undefined.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace tandrel::test
{
/** While true on a thread, every allocation on that thread adds one to `allocationsCounted`. */
inline thread_local bool countingAllocations = false;
inline thread_local int allocationsCounted = 0;
} // namespace tandrel::test

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TANDREL_COUNT_ALLOCATIONS 1
// The replacement allocates with malloc, so free is its matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (tandrel::test::countingAllocations)
        ++tandrel::test::allocationsCounted;
    if (auto* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif

// test-labels: unit asan tsan

#include "network/MappedBuffer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace
{
/** Whether the pages of [data, data + size) are mapped: mincore refuses (ENOMEM) a range
    with a page that is not. */
bool isMapped(const void* data, std::size_t size)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
    std::vector<unsigned char> residency((end - start + page - 1) / page);
    return ::mincore(reinterpret_cast<void*>(start), end - start, residency.data()) == 0;
}

TEST(MappedBuffer, HoldsZeroedBytesUntilItsLastOwnerLetsGoAndThenUnmapsThem)
{
    constexpr std::size_t size = 16 * 1024 * 1024 + 5;
    MappedBuffer first(size);
    ASSERT_EQ(first.size(), size);
    EXPECT_EQ(first.data()[0], 0);
    EXPECT_EQ(first.data()[size - 1], 0);
    std::fill_n(first.data(), size, std::uint8_t { 0xAB });
    const auto* bytes = first.data();

    // The mapping moves with the buffer; the one moved from holds none.
    MappedBuffer second(std::move(first));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(second.data(), bytes);
    EXPECT_EQ(second.data()[size - 1], 0xAB);

    // Assigning over a buffer unmaps what it held, once.
    MappedBuffer third(4096);
    const auto* replaced = third.data();
    third = std::move(second);
    EXPECT_FALSE(isMapped(replaced, 4096));
    EXPECT_TRUE(isMapped(bytes, size));

    // Gone back to the system, not kept by an allocator.
    third = MappedBuffer {};
    EXPECT_FALSE(isMapped(bytes, size));
    EXPECT_TRUE(MappedBuffer(0).empty());
    EXPECT_EQ(MappedBuffer(0).data(), nullptr);
}
} // namespace

/*
 * Each buffer owns one anonymous private mapping: the constructor maps it and unmap releases it. A
 * move hands the pointer and length over and leaves the source empty, so each mapping is unmapped
 * only once.
 */
#include "network/MappedBuffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

MappedBuffer::MappedBuffer(std::size_t size)
{
    if (size == 0)
        return;
    // Anonymous memory comes zeroed and has no backing file, hence the descriptor -1 and offset 0.
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    bytes = static_cast<std::uint8_t*>(mapped);
    length = size;
}

MappedBuffer::~MappedBuffer()
{
    unmap();
}

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr))
    , length(std::exchange(other.length, 0))
{
}

MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept
{
    // Without this check, unmap would free the mapping that this object then goes on pointing at.
    if (this != &other)
    {
        unmap();
        bytes = std::exchange(other.bytes, nullptr);
        length = std::exchange(other.length, 0);
    }
    return *this;
}

void MappedBuffer::unmap() noexcept
{
    if (bytes != nullptr)
        ::munmap(bytes, length);
    bytes = nullptr;
    length = 0;
}

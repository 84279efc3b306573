#pragma once

#include <cstddef>
#include <cstdint>

/** A fixed number of bytes in an anonymous memory mapping of their own, unmapped when the
    buffer goes: its memory goes back to the system at once, whichever thread frees it.

    Large peer bodies (album art, up to the body bound) are held in these rather than on
    the heap. The allocator raises its threshold for mapping a block on its own to the
    largest block freed so far, so a freed body of many mebibytes would otherwise stay
    resident in the heap of the thread that freed it, body after body; and its thresholds
    are the process's, not the receiver's to set (in a plug-in, the process is the host's).

    Pages become resident only once written, so a buffer sized for a whole body costs only
    what has arrived so far. Move-only; a moved-from or empty buffer holds no mapping. */
class MappedBuffer
{
public:
    MappedBuffer() noexcept = default;

    /** Maps `size` zeroed bytes (nothing for 0). Throws std::bad_alloc when the system
        refuses the mapping. */
    explicit MappedBuffer(std::size_t size);

    ~MappedBuffer();

    MappedBuffer(MappedBuffer&& other) noexcept;
    MappedBuffer& operator=(MappedBuffer&& other) noexcept;
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    std::uint8_t* data() noexcept { return bytes; }
    const std::uint8_t* data() const noexcept { return bytes; }
    std::size_t size() const noexcept { return length; }
    bool empty() const noexcept { return length == 0; }

private:
    void unmap() noexcept;

    std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

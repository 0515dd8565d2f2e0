#pragma once

#include <cstddef>
#include <new>
#include <span>

namespace lorvantele::platform {

/// A buffer that starts on a page boundary, for everything that reads or writes fill or drain.
/// The kernel's copy to user memory slows down several times when the destination sits a few
/// bytes past a page boundary (as malloc places large blocks), so file buffers never do.
class PageBuffer {
public:
    static constexpr std::size_t pageSize = 4096;

    explicit PageBuffer(std::size_t size)
        : data_(static_cast<std::byte*>(::operator new(size == 0 ? 1 : size, std::align_val_t{pageSize}))),
          size_(size) {}
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer() { ::operator delete(data_, std::align_val_t{pageSize}); }

    std::span<std::byte> bytes() { return {data_, size_}; }
    std::span<const std::byte> bytes() const { return {data_, size_}; }
    std::byte* data() { return data_; }
    std::size_t size() const { return size_; }

private:
    std::byte* data_;
    std::size_t size_;
};

}  // namespace lorvantele::platform

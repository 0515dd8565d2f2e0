#pragma once

#include <cstddef>
#include <cstdint>

namespace lorvantele::checksum {

/// Every byte-sum kernel has this shape: it adds the `size` bytes, each 0 to 255, to `sum`
/// modulo 2^32 and returns the new sum.
using Sum32Kernel = std::uint32_t (*)(std::uint32_t sum, const std::byte* data, std::size_t size);

/// Plain byte-at-a-time sum; the reference for the vector kernels.
std::uint32_t sum32Portable(std::uint32_t sum, const std::byte* data, std::size_t size);

/// The fastest kernel this CPU runs, chosen once.
std::uint32_t sum32Update(std::uint32_t sum, const std::byte* data, std::size_t size);

}  // namespace lorvantele::checksum

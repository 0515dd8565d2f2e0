#pragma once

#include <cstddef>
#include <cstdint>

namespace lorvantele::checksum {

/// Every byte-sum kernel has this shape: it adds the `size` bytes, each 0 to 255, to `sum`
/// modulo 2^32 and returns the new sum.
using Sum32Kernel = std::uint32_t (*)(std::uint32_t sum, const std::byte* data, std::size_t size);

/// Plain byte-at-a-time sum; the reference for the vector kernels.
std::uint32_t sum32Portable(std::uint32_t sum, const std::byte* data, std::size_t size);

/// Offsets looked at by one call of a window kernel.
constexpr std::size_t sum32WindowSize = 256;

/// Every window kernel has this shape. Within `sum32WindowSize` offsets the running byte sum
/// grows by at most 255 a byte from `low`, its value at `data`: a 4-byte number there outside
/// [low, low + 255 * sum32WindowSize) modulo 2^32, in either byte order, cannot equal it. Sets
/// the bit of `hits` (offset i: bit i % 64 of word i / 64) for each offset where one may, or
/// where the 4 bytes read little-endian are `flagged` in either byte order (the caller's
/// pattern: the checksum layer knows no file format), and returns the sum of the
/// `sum32WindowSize` bytes. Reads `sum32WindowSize + 3` bytes.
using Sum32WindowKernel = std::uint32_t (*)(const std::byte* data, std::uint32_t low, std::uint32_t flagged,
                                            std::uint64_t* hits);

std::uint32_t sum32WindowPortable(const std::byte* data, std::uint32_t low, std::uint32_t flagged, std::uint64_t* hits);

/// The fastest window kernel this CPU runs, chosen once.
std::uint32_t sum32Window(const std::byte* data, std::uint32_t low, std::uint32_t flagged, std::uint64_t* hits);

/// The fastest kernel this CPU runs, chosen once.
std::uint32_t sum32Update(std::uint32_t sum, const std::byte* data, std::size_t size);

}  // namespace lorvantele::checksum

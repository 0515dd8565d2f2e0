#pragma once

#include <cstddef>
#include <cstdint>

// The one definition of reading a 32-bit number from bytes: the file format's decoding
// (src/record) and the checksum kernels (which know no file format) both read through it.
namespace lorvantele::bytes {

/// The 32-bit number at `p`, lowest byte first.
inline std::uint32_t little32(const std::byte* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

/// The 32-bit number at `p`, highest byte first.
inline std::uint32_t big32(const std::byte* p) {
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}

}  // namespace lorvantele::bytes

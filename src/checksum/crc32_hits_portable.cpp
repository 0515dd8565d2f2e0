/*
 * Walks the input a byte at a time, comparing the four bytes at each offset with a given pattern
 * and with the CRC-32 of everything before it, and marks matches in a bitmap, one bit per offset.
 */
#include <algorithm>
#include <array>

#include "checksum/crc32.h"

namespace lorvantele::checksum {

std::uint32_t crc32HitsPortable(const std::byte* data, std::size_t size, std::uint32_t crc, std::uint32_t flagged,
                                std::uint64_t* hits) {
    std::fill(hits, hits + (size + 63) / 64, std::uint64_t{0});
    const std::array<std::uint32_t, 256>& table = crc32ByteTable();
    std::uint32_t reg = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        const std::byte* p = data + i;
        // The last offset reads three bytes past size, so those must be readable too.
        const std::uint32_t little = std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
                                     std::to_integer<std::uint32_t>(p[2]) << 16 |
                                     std::to_integer<std::uint32_t>(p[3]) << 24;
        if (little == ~reg || __builtin_bswap32(little) == ~reg || little == flagged) {
            hits[i / 64] |= std::uint64_t{1} << (i % 64);
        }
        // Stepped after the compare, so an offset's own bytes are not in the CRC they are held
        // against.
        reg = (reg >> 8) ^ table[(reg ^ std::to_integer<std::uint32_t>(p[0])) & 0xFF];
    }
    return ~reg;
}

}  // namespace lorvantele::checksum

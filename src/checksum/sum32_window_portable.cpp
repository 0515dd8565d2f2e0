#include <cstring>

#include "checksum/sum32.h"

namespace lorvantele::checksum {

std::uint32_t sum32WindowPortable(const std::byte* data, std::uint32_t low, std::uint32_t flagged, std::uint64_t* hits) {
    constexpr std::uint32_t width = 255 * sum32WindowSize;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < sum32WindowSize; ++i) {
        std::uint32_t little;
        std::memcpy(&little, data + i, 4);
        const std::uint32_t big = __builtin_bswap32(little);
        // The bytes are read in the machine's order; either way round, both orders are tried.
        if (little - low < width || big - low < width || little == flagged || big == flagged) {
            hits[i / 64] |= std::uint64_t{1} << (i % 64);
        }
        sum += std::to_integer<std::uint32_t>(data[i]);
    }
    return sum;
}

}  // namespace lorvantele::checksum

/*
 * Adds bytes in a scalar loop that also finishes the tails of the SSE2 and AVX2 sums.
 */
#include "checksum/sum32.h"

namespace lorvantele::checksum {

std::uint32_t sum32Portable(std::uint32_t sum, const std::byte* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) sum += std::to_integer<std::uint32_t>(data[i]);
    return sum;
}

}  // namespace lorvantele::checksum

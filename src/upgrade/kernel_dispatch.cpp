// Chooses the checksum kernels once per process.

#include "upgrade/crc32.h"
#include "upgrade/sum32.h"

namespace lorvantele::upgrade {

// A function-local static is initialized once even when several threads make the first call
// together, so callers need no lock around the choice.
std::uint32_t crc32Update(std::uint32_t crc, const std::byte* data, std::size_t size) {
    static const Crc32Kernel kernel = crc32Portable;
    return kernel(crc, data, size);
}

std::uint32_t sum32Update(std::uint32_t sum, const std::byte* data, std::size_t size) {
    static const Sum32Kernel kernel = sum32Portable;
    return kernel(sum, data, size);
}

}  // namespace lorvantele::upgrade

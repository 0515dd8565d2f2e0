// Byte sum with SSE2, which every x86-64 CPU has: PSADBW against zero adds eight bytes into
// each 64-bit half, so the running totals cannot overflow on any input.

#include <emmintrin.h>

#include "checksum/kernels.h"

namespace lorvantele::checksum {
namespace {

__m128i load128(const std::byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

std::uint32_t sum32Sse2(std::uint32_t sum, const std::byte* data, std::size_t size) {
    const __m128i zero = _mm_setzero_si128();
    // Two accumulators keep the adds off one dependency chain.
    __m128i a0 = zero;
    __m128i a1 = zero;
    for (; size >= 64; data += 64, size -= 64) {
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(load128(data), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(load128(data + 16), zero));
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(load128(data + 32), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(load128(data + 48), zero));
    }
    for (; size >= 16; data += 16, size -= 16) a0 = _mm_add_epi64(a0, _mm_sad_epu8(load128(data), zero));
    const __m128i total = _mm_add_epi64(a0, a1);
    const __m128i both = _mm_add_epi64(total, _mm_unpackhi_epi64(total, total));
    sum += static_cast<std::uint32_t>(_mm_cvtsi128_si32(both));  // modulo 2^32
    return sum32Portable(sum, data, size);
}

}  // namespace lorvantele::checksum

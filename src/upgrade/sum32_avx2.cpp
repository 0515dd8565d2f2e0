// Byte sum with AVX2: VPSADBW against zero adds eight bytes into each 64-bit quarter; built
// with -mavx2.

#include <immintrin.h>

#include "upgrade/kernels.h"

namespace lorvantele::upgrade {
namespace {

// The load is unaligned, so p may be any address with 32 readable bytes after it.
__m256i load256(const std::byte* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

}  // namespace

std::uint32_t sum32Avx2(std::uint32_t sum, const std::byte* data, std::size_t size) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i a0 = zero;
    __m256i a1 = zero;
    // Two running sums, so an addition need not wait for the one just before it. Each addition
    // puts at most 8 * 255 = 2040 into a 64-bit quarter, so no carry is lost.
    for (; size >= 128; data += 128, size -= 128) {
        a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(load256(data), zero));
        a1 = _mm256_add_epi64(a1, _mm256_sad_epu8(load256(data + 32), zero));
        a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(load256(data + 64), zero));
        a1 = _mm256_add_epi64(a1, _mm256_sad_epu8(load256(data + 96), zero));
    }
    // Of 200 bytes the loop above leaves 72 and this one 8, which go to sum32Portable.
    for (; size >= 32; data += 32, size -= 32) a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(load256(data), zero));
    const __m256i total = _mm256_add_epi64(a0, a1);
    // Folds four quarters into two; the next line folds those into one.
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    const __m128i both = _mm_add_epi64(half, _mm_unpackhi_epi64(half, half));
    sum += static_cast<std::uint32_t>(_mm_cvtsi128_si32(both));  // modulo 2^32
    return sum32Portable(sum, data, size);
}

}  // namespace lorvantele::upgrade

// Byte sum with AVX2; built with -mavx2. Two instructions share the work because each alone is
// bound by the one execution port it runs on: VPSADBW against zero adds eight bytes into each
// 64-bit quarter, and VPMADDUBSW by ones adds byte pairs into 16-bit lanes; the pair comes
// closer to a plain read's speed than either alone (docs/performance.md).

#include <immintrin.h>

#include <algorithm>

#include "checksum/kernels.h"

namespace lorvantele::checksum {
namespace {

__m256i load256(const std::byte* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Each round adds at most 2 * 510 to a 16-bit lane; widening them with the signed VPMADDWD
// needs them below 2^15, so 32 rounds at most between widenings.
constexpr std::size_t roundsPerWidening = 32;
constexpr std::size_t roundSize = 128;

}  // namespace

std::uint32_t sum32Avx2(std::uint32_t sum, const std::byte* data, std::size_t size) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    __m256i sad0 = zero;  // 64-bit lanes
    __m256i sad1 = zero;
    __m256i wide = zero;  // 32-bit lanes, wrapping modulo 2^32 like the sum itself
    while (size >= roundSize) {
        __m256i pairs = zero;  // 16-bit lanes
        const std::size_t rounds = std::min(size / roundSize, roundsPerWidening);
        for (std::size_t r = 0; r < rounds; ++r, data += roundSize) {
            sad0 = _mm256_add_epi64(sad0, _mm256_sad_epu8(load256(data), zero));
            pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(load256(data + 32), ones8));
            sad1 = _mm256_add_epi64(sad1, _mm256_sad_epu8(load256(data + 64), zero));
            pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(load256(data + 96), ones8));
        }
        size -= rounds * roundSize;
        wide = _mm256_add_epi32(wide, _mm256_madd_epi16(pairs, ones16));
    }
    for (; size >= 32; data += 32, size -= 32) sad0 = _mm256_add_epi64(sad0, _mm256_sad_epu8(load256(data), zero));

    // Only the low 32 bits of each 64-bit sum matter modulo 2^32; the high ones (non-zero past
    // about 270 MB) must not be added in with the eight 32-bit lanes.
    const __m256i low32 = _mm256_and_si256(_mm256_add_epi64(sad0, sad1), _mm256_set1_epi64x(0xFFFFFFFF));
    const __m256i all = _mm256_add_epi32(low32, wide);
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
    const __m128i eighth = _mm_add_epi32(quarter, _mm_srli_si128(quarter, 4));
    sum += static_cast<std::uint32_t>(_mm_cvtsi128_si32(eighth));
    return sum32Portable(sum, data, size);
}

}  // namespace lorvantele::checksum

// The window kernel with AVX2; built with -mavx2. Four unaligned loads, one byte apart, give
// every offset's 4-byte number; an unsigned compare is a minimum and an equality.

#include <immintrin.h>

#include "checksum/kernels.h"

namespace lorvantele::checksum {

std::uint32_t sum32WindowAvx2(const std::byte* data, std::uint32_t low, std::uint32_t flagged, std::uint64_t* hits) {
    constexpr std::uint32_t width = 255 * sum32WindowSize;
    const __m256i lows = _mm256_set1_epi32(static_cast<int>(low));
    // The largest distance from `low` that still counts, 255 * 256 - 1 = 65279, because the
    // minimum test below includes its bound.
    const __m256i last = _mm256_set1_epi32(static_cast<int>(width - 1));
    const __m256i mark = _mm256_set1_epi32(static_cast<int>(flagged));
    const __m256i markBig = _mm256_set1_epi32(static_cast<int>(__builtin_bswap32(flagged)));
    // The byte shuffle works within each 128-bit half, so the pattern is given twice.
    const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                             3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i zero = _mm256_setzero_si256();
    const auto inWindow = [&](__m256i value) {
        // The subtraction wraps, so one unsigned test covers both ends: a value of `low - 1`
        // becomes 0xFFFFFFFF and fails, and a range that crosses 2^32 still works.
        const __m256i above = _mm256_sub_epi32(value, lows);
        return _mm256_cmpeq_epi32(_mm256_min_epu32(above, last), above);
    };
    __m256i sums = zero;
    for (std::size_t block = 0; block < sum32WindowSize; block += 32) {
        const std::byte* p = data + block;
        // Only the unshifted load is summed; adding the shifted ones would count bytes repeatedly.
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero));
        // The last load, at block 224 and shift 3, ends at byte 258, hence the 3 bytes read past
        // the window.
        for (std::size_t shift = 0; shift < 4; ++shift) {
            // Dwords at offsets block + shift + 4k, k = 0..7.
            const __m256i little = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + shift));
            const __m256i big = _mm256_shuffle_epi8(little, reverse);
            const __m256i any = _mm256_or_si256(
                _mm256_or_si256(inWindow(little), inWindow(big)),
                _mm256_or_si256(_mm256_cmpeq_epi32(little, mark), _mm256_cmpeq_epi32(little, markBig)));
            auto bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(any)));
            while (bits != 0) {
                // Bit k stands for dword k: block 64, shift 1 and bit 2 give offset 73, which is
                // bit 9 of word 1.
                const std::size_t offset = block + shift + 4 * static_cast<std::size_t>(__builtin_ctz(bits));
                // Bits are only ORed in, so those set before the call stay set.
                hits[offset / 64] |= std::uint64_t{1} << (offset % 64);
                bits &= bits - 1;
            }
        }
    }
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
}

}  // namespace lorvantele::checksum

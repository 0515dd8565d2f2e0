#pragma once

// Pieces shared by the carry-less multiply CRC-32 kernels. Only files built with PCLMULQDQ
// include this; everything has internal linkage, so each kernel file keeps its own copy built
// with its own instruction-set flags (a shared inline function could otherwise be taken from
// the file with the wider flags and run on a CPU without them).
// The bit order and the derivation of every constant are explained in tools/crc32_constants.cpp.

#include <immintrin.h>

#include "checksum/crc32.h"
#include "checksum/crc32_fold_constants.h"

namespace lorvantele::checksum::crc32_fold {

static inline __m128i load128(const std::byte* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

static inline __m128i pair128(FoldConstants k) {
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

/// Lane `a` moved forward over the distance `k` was made for: congruent, and below 2^128.
static inline __m128i foldLane(__m128i a, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

/// The CRC register (before the final inversion) of a message that ends with lane `c`.
static inline std::uint32_t reduceLane(__m128i c) {
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    // C0 * (x^96 mod P) + C1 * x^32: 96 bits congruent to C * x^32.
    const __m128i w = _mm_xor_si128(
        _mm_clmulepi64_si128(c, _mm_set_epi64x(0, static_cast<long long>(xPower96)), 0x00),
        _mm_srli_si128(c, 8));
    // W0 * (x^64 mod P) + the rest of W: 64 bits congruent to C * x^32.
    const __m128i v = _mm_xor_si128(
        _mm_clmulepi64_si128(_mm_and_si128(w, low32),
                             _mm_set_epi64x(0, static_cast<long long>(xPower64)), 0x00),
        _mm_srli_si128(w, 4));
    // Barrett: quotient from mu, then V + quotient * P leaves the remainder in bits 32..63.
    const __m128i muAndP =
        _mm_set_epi64x(static_cast<long long>(polynomial), static_cast<long long>(barrettMu));
    const __m128i quotient =
        _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(v, low32), muAndP, 0x00), low32);
    const __m128i remainder = _mm_xor_si128(v, _mm_clmulepi64_si128(quotient, muAndP, 0x10));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(remainder, 4)));
}

/// Folds the whole 16-byte lanes left in `data` into `lane`, reduces it, and finishes the last
/// 0 to 15 bytes with the portable kernel (cheaper there than aligning a partial lane).
static inline std::uint32_t finishFromLane(__m128i lane, const std::byte* data, std::size_t size) {
    const __m128i k128 = pair128(fold128);
    for (; size >= 16; data += 16, size -= 16) lane = _mm_xor_si128(foldLane(lane, k128), load128(data));
    return crc32Portable(~reduceLane(lane), data, size);
}

}  // namespace lorvantele::checksum::crc32_fold

// The hit kernel for AVX-512 with GFNI. The same scheme as the AVX2 kernel, 64 stretches side by
// side in the byte lanes of 512-bit registers, with two changes that matter. The table look-up
// of one byte of the CRC-32 is a linear map of the index byte, so one GF(2) affine transform
// (GF2P8AFFINEQB, its 8 x 8 bit matrix and constant) replaces the two nibble shuffles, the
// nibble split and the xor. And a match is told by xor and or (three-input logic) down to one
// byte per lane that is zero only where all 4 bytes match, one test a step for all three
// patterns instead of a compare per byte and pattern.

// GCC 12's 512-bit unpacks pass an undefined register as the merge source their mask leaves
// unused, which its own uninitialised-use warning then reports in every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "checksum/crc32.h"
#include "checksum/kernels.h"

namespace lorvantele::checksum {
namespace {

constexpr std::size_t lanes = 64;
constexpr std::size_t steps = 16;  // the offsets of one transposed block of every stretch

// Three-input logic: a | (b ^ c).
constexpr int orOfXor = 0xF6;

// GF2P8AFFINEQB's matrix for byte k of the table entry: bit i of the result is the parity of
// the index's bits under row i, and row i sits in byte 7 - i of the matrix.
std::uint64_t tableMatrix(std::size_t k) {
    const std::array<std::uint32_t, 256>& table = crc32ByteTable();
    std::uint64_t matrix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        std::uint64_t row = 0;
        for (std::size_t j = 0; j < 8; ++j) row |= std::uint64_t{(table[std::size_t{1} << j] >> (8 * k + i)) & 1} << j;
        matrix |= row << (8 * (7 - i));
    }
    return matrix;
}

// The register is kept as the CRC-32 itself (not inverted), the index being (value ^ byte) with
// the inversions folded into constants: byte k of T[0xFF], the top byte inverted as well.
struct Tables {
    __m512i matrix[4];
};

Tables tables() {
    Tables made;
    for (std::size_t k = 0; k < 4; ++k) made.matrix[k] = _mm512_set1_epi64(static_cast<long long>(tableMatrix(k)));
    return made;
}

constexpr std::uint8_t stepConstant(std::size_t k) {
    // T[0xFF] of the reflected polynomial 0xEDB88320, byte by byte.
    constexpr std::uint32_t entry = 0x2D02EF8D;
    return static_cast<std::uint8_t>((entry >> (8 * k)) ^ (k == 3 ? 0xFF : 0));
}

// Rows in this order come out of the transposition in lane order.
constexpr std::array<std::size_t, 16> rowOrder = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

template <int size>
void interleave(__m512i (&rows)[16]) {
    __m512i next[16];
    for (std::size_t i = 0; i < 8; ++i) {
        if constexpr (size == 1) {
            next[2 * i] = _mm512_unpacklo_epi8(rows[i], rows[i + 8]);
            next[2 * i + 1] = _mm512_unpackhi_epi8(rows[i], rows[i + 8]);
        } else if constexpr (size == 2) {
            next[2 * i] = _mm512_unpacklo_epi16(rows[i], rows[i + 8]);
            next[2 * i + 1] = _mm512_unpackhi_epi16(rows[i], rows[i + 8]);
        } else if constexpr (size == 4) {
            next[2 * i] = _mm512_unpacklo_epi32(rows[i], rows[i + 8]);
            next[2 * i + 1] = _mm512_unpackhi_epi32(rows[i], rows[i + 8]);
        } else {
            next[2 * i] = _mm512_unpacklo_epi64(rows[i], rows[i + 8]);
            next[2 * i + 1] = _mm512_unpackhi_epi64(rows[i], rows[i + 8]);
        }
    }
    std::copy(next, next + 16, rows);
}

__m128i load16(const std::byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The bytes at `at` of every stretch: out[t] holds byte at + t of stretch m in byte m. The
// 128-bit quarters are stepped alike by the unpacks, quarter q holding stretches 16q to 16q + 15.
// The last stretch's bytes come from `last`, which past the end of the input is a copy.
void transpose(const std::byte* data, std::size_t length, std::size_t at, const std::byte* last, __m512i (&out)[16]) {
    const std::size_t quarter = 16 * length;
    for (std::size_t i = 0; i < 16; ++i) {
        const std::byte* row = data + rowOrder[i] * length + at;
        __m512i v = _mm512_castsi128_si512(load16(row));
        v = _mm512_inserti32x4(v, load16(row + quarter), 1);
        v = _mm512_inserti32x4(v, load16(row + 2 * quarter), 2);
        out[i] = _mm512_inserti32x4(v, load16(rowOrder[i] == 15 ? last : row + 3 * quarter), 3);
    }
    interleave<1>(out);
    interleave<2>(out);
    interleave<4>(out);
    interleave<8>(out);
}

// Zero in a lane's byte only where the 4 bytes a, b, c, d equal w, x, y, z.
inline __m512i difference(__m512i a, __m512i w, __m512i b, __m512i x, __m512i c, __m512i y, __m512i d, __m512i z) {
    __m512i bits = _mm512_xor_si512(a, w);
    bits = _mm512_ternarylogic_epi64(bits, b, x, orOfXor);
    bits = _mm512_ternarylogic_epi64(bits, c, y, orOfXor);
    return _mm512_ternarylogic_epi64(bits, d, z, orOfXor);
}

// One block's 16 offsets of every stretch, `now` its bytes and `next` the following block's.
// Sets the hits of the offsets where a stretch's CRC-32 or the flagged pattern is found.
void stepBlock(__m512i (&v)[4], const Tables& tables, const __m512i (&now)[16], const __m512i (&next)[16],
               const __m512i (&flagged)[4], std::size_t length, std::size_t at, std::uint64_t* hits) {
#pragma GCC unroll 16
    for (std::size_t t = 0; t < steps; ++t) {
        const auto byte = [&](std::size_t k) { return t + k < steps ? now[t + k] : next[t + k - steps]; };
        const __m512i little = difference(v[0], byte(0), v[1], byte(1), v[2], byte(2), v[3], byte(3));
        const __m512i big = difference(v[0], byte(3), v[1], byte(2), v[2], byte(1), v[3], byte(0));
        const __m512i mark = difference(flagged[0], byte(0), flagged[1], byte(1), flagged[2], byte(2), flagged[3], byte(3));
        const __m512i least = _mm512_min_epu8(_mm512_min_epu8(little, big), mark);
        const __mmask64 found = _mm512_testn_epi8_mask(least, least);
        if (found != 0) [[unlikely]] {
            for (std::uint64_t bits = found; bits != 0; bits &= bits - 1) {
                const std::size_t offset = static_cast<std::size_t>(__builtin_ctzll(bits)) * length + at + t;
                hits[offset / 64] |= std::uint64_t{1} << (offset % 64);
            }
        }
        const __m512i index = _mm512_xor_si512(v[0], byte(0));
        v[0] = _mm512_xor_si512(v[1], _mm512_gf2p8affine_epi64_epi8(index, tables.matrix[0], stepConstant(0)));
        v[1] = _mm512_xor_si512(v[2], _mm512_gf2p8affine_epi64_epi8(index, tables.matrix[1], stepConstant(1)));
        v[2] = _mm512_xor_si512(v[3], _mm512_gf2p8affine_epi64_epi8(index, tables.matrix[2], stepConstant(2)));
        v[3] = _mm512_gf2p8affine_epi64_epi8(index, tables.matrix[3], stepConstant(3));
    }
}

void startingLanes(const std::array<std::uint32_t, lanes>& values, __m512i (&v)[4]) {
    alignas(64) std::array<std::array<std::uint8_t, lanes>, 4> bytes{};
    for (std::size_t m = 0; m < lanes; ++m) {
        for (std::size_t k = 0; k < 4; ++k) bytes[k][m] = static_cast<std::uint8_t>(values[m] >> (8 * k));
    }
    for (std::size_t k = 0; k < 4; ++k) v[k] = _mm512_loadu_si512(bytes[k].data());
}

}  // namespace

std::uint32_t crc32HitsAvx512(const std::byte* data, std::size_t size, std::uint32_t crc, std::uint32_t flagged,
                              std::uint64_t* hits) {
    const std::size_t blocks = size / (lanes * steps);
    if (blocks < 2) return crc32HitsAvx2(data, size, crc, flagged, hits);
    static const Tables matrices = tables();
    const std::size_t length = blocks * steps;
    const std::size_t done = lanes * length;
    std::array<std::uint32_t, lanes> values{};
    for (std::size_t m = 0; m < lanes; ++m) {
        values[m] = crc;
        crc = crc32Update(crc, data + m * length, length);
    }
    std::fill(hits, hits + done / 64, std::uint64_t{0});
    __m512i pattern[4];
    for (std::size_t k = 0; k < 4; ++k) pattern[k] = _mm512_set1_epi8(static_cast<char>(flagged >> (8 * k)));
    __m512i state[4];
    startingLanes(values, state);
    // Each block also reads the first 3 bytes of the next (the 4 bytes at its last offsets); the
    // last stretch's next block lies past the stretches, where only those 3 bytes may be read.
    alignas(16) std::array<std::byte, steps> pastLast{};
    std::copy(data + done, data + done + 3, pastLast.begin());
    const std::byte* lastStretch = data + (lanes - 1) * length;
    __m512i bytes[2][16];
    transpose(data, length, 0, lastStretch, bytes[0]);
    for (std::size_t b = 0; b < blocks; ++b) {
        const __m512i(&now)[16] = bytes[b % 2];
        __m512i(&next)[16] = bytes[(b + 1) % 2];
        const std::size_t at = (b + 1) * steps;
        transpose(data, length, at, at < length ? lastStretch + at : pastLast.data(), next);
        stepBlock(state, matrices, now, next, pattern, length, b * steps, hits);
    }
    // The rest on from the CRC-32 the folding kernel took of all the stretches.
    return crc32HitsAvx2(data + done, size - done, crc, flagged, hits + done / 64);
}

}  // namespace lorvantele::checksum

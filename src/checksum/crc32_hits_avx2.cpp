// The hit kernel for AVX2. A CRC-32 after every byte is a chain of table look-ups, each waiting
// on the one before; one chain a core runs at the look-up's latency. Here 32 stretches of the
// input, each from its own CRC-32 (taken by the fast folding kernel), are stepped side by side,
// one byte lane each: the CRC-32 is held as 4 registers of its bytes, and the table look-up is
// done by byte shuffles of its nibbles, the table being linear (T[a ^ b] = T[a] ^ T[b]). Each
// stretch's bytes come from a 16 x 16 byte transposition of 16 offsets of every stretch.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "checksum/crc32.h"
#include "checksum/kernels.h"

namespace lorvantele::checksum {
namespace {

constexpr std::size_t lanes = 32;
constexpr std::size_t steps = 16;  // the offsets of one transposed block of every stretch

// The table's bytes by nibble: low[k][n] is byte k of the step for the low nibble n, high[k][n]
// for the high nibble, in both 128-bit halves. The register is kept as the CRC-32 itself (not
// inverted): the inversions go into the low-nibble tables as constants.
struct NibbleTables {
    __m256i low[4];
    __m256i high[4];
};

NibbleTables nibbleTables() {
    const std::array<std::uint32_t, 256>& table = crc32ByteTable();
    alignas(32) std::array<std::array<std::uint8_t, 32>, 4> low{};
    alignas(32) std::array<std::array<std::uint8_t, 32>, 4> high{};
    for (std::size_t k = 0; k < 4; ++k) {
        // The index is (register ^ byte) ^ 0xFF, and the top byte comes out inverted.
        const auto constant = static_cast<std::uint8_t>((table[0xFF] >> (8 * k)) ^ (k == 3 ? 0xFF : 0));
        for (std::size_t n = 0; n < 16; ++n) {
            low[k][n] = low[k][n + 16] = static_cast<std::uint8_t>((table[n] >> (8 * k)) ^ constant);
            high[k][n] = high[k][n + 16] = static_cast<std::uint8_t>(table[n << 4] >> (8 * k));
        }
    }
    NibbleTables tables;
    for (std::size_t k = 0; k < 4; ++k) {
        tables.low[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(low[k].data()));
        tables.high[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(high[k].data()));
    }
    return tables;
}

// Rows in this order come out of the transposition in lane order.
constexpr std::array<std::size_t, 16> rowOrder = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

template <int size>
void interleave(__m256i (&rows)[16]) {
    __m256i next[16];
    for (std::size_t i = 0; i < 8; ++i) {
        if constexpr (size == 1) {
            next[2 * i] = _mm256_unpacklo_epi8(rows[i], rows[i + 8]);
            next[2 * i + 1] = _mm256_unpackhi_epi8(rows[i], rows[i + 8]);
        } else if constexpr (size == 2) {
            next[2 * i] = _mm256_unpacklo_epi16(rows[i], rows[i + 8]);
            next[2 * i + 1] = _mm256_unpackhi_epi16(rows[i], rows[i + 8]);
        } else if constexpr (size == 4) {
            next[2 * i] = _mm256_unpacklo_epi32(rows[i], rows[i + 8]);
            next[2 * i + 1] = _mm256_unpackhi_epi32(rows[i], rows[i + 8]);
        } else {
            next[2 * i] = _mm256_unpacklo_epi64(rows[i], rows[i + 8]);
            next[2 * i + 1] = _mm256_unpackhi_epi64(rows[i], rows[i + 8]);
        }
    }
    std::copy(next, next + 16, rows);
}

// The bytes at `at` of every stretch: out[t] holds byte at + t of stretch m in byte m.
void transpose(const std::byte* data, std::size_t length, std::size_t at, __m256i (&out)[16]) {
    for (std::size_t i = 0; i < 16; ++i) {
        const std::byte* low = data + rowOrder[i] * length + at;
        const std::byte* high = data + (16 + rowOrder[i]) * length + at;
        out[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    }
    interleave<1>(out);
    interleave<2>(out);
    interleave<4>(out);
    interleave<8>(out);
}

struct Lanes {
    __m256i value[4];  // byte k of each stretch's CRC-32
};

inline __m256i both(__m256i a, __m256i b, __m256i c, __m256i d) {
    return _mm256_and_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, d));
}

// One block's 16 offsets of every stretch, `now` its bytes and `next` the following block's.
// Sets the hits of the offsets where a stretch's CRC-32 or the flagged pattern is found.
void stepBlock(Lanes& lanes, const NibbleTables& tables, const __m256i (&now)[16],
               const __m256i (&next)[16], const __m256i (&flagged)[4], std::size_t length,
               std::size_t at, std::uint64_t* hits) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i* v = lanes.value;
#pragma GCC unroll 16
    for (std::size_t t = 0; t < steps; ++t) {
        const auto byte = [&](std::size_t k) { return t + k < steps ? now[t + k] : next[t + k - steps]; };
        const __m256i little = both(_mm256_cmpeq_epi8(v[0], byte(0)), _mm256_cmpeq_epi8(v[1], byte(1)),
                                    _mm256_cmpeq_epi8(v[2], byte(2)), _mm256_cmpeq_epi8(v[3], byte(3)));
        const __m256i big = both(_mm256_cmpeq_epi8(v[0], byte(3)), _mm256_cmpeq_epi8(v[1], byte(2)),
                                 _mm256_cmpeq_epi8(v[2], byte(1)), _mm256_cmpeq_epi8(v[3], byte(0)));
        const __m256i mark = both(_mm256_cmpeq_epi8(flagged[0], byte(0)), _mm256_cmpeq_epi8(flagged[1], byte(1)),
                                  _mm256_cmpeq_epi8(flagged[2], byte(2)), _mm256_cmpeq_epi8(flagged[3], byte(3)));
        const auto found = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(little, big), mark)));
        if (found != 0) [[unlikely]] {
            for (std::uint32_t bits = found; bits != 0; bits &= bits - 1) {
                const std::size_t offset = static_cast<std::size_t>(__builtin_ctz(bits)) * length + at + t;
                hits[offset / 64] |= std::uint64_t{1} << (offset % 64);
            }
        }
        const __m256i index = _mm256_xor_si256(v[0], byte(0));
        const __m256i low = _mm256_and_si256(index, nibble);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(index, 4), nibble);
        const auto lookUp = [&](std::size_t k) {
            return _mm256_xor_si256(_mm256_shuffle_epi8(tables.low[k], low), _mm256_shuffle_epi8(tables.high[k], high));
        };
        v[0] = _mm256_xor_si256(v[1], lookUp(0));
        v[1] = _mm256_xor_si256(v[2], lookUp(1));
        v[2] = _mm256_xor_si256(v[3], lookUp(2));
        v[3] = lookUp(3);
    }
}

Lanes startingLanes(const std::array<std::uint32_t, lanes>& values) {
    alignas(32) std::array<std::array<std::uint8_t, lanes>, 4> bytes{};
    for (std::size_t m = 0; m < lanes; ++m) {
        for (std::size_t k = 0; k < 4; ++k) bytes[k][m] = static_cast<std::uint8_t>(values[m] >> (8 * k));
    }
    Lanes start;
    for (std::size_t k = 0; k < 4; ++k) start.value[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[k].data()));
    return start;
}

}  // namespace

std::uint32_t crc32HitsAvx2(const std::byte* data, std::size_t size, std::uint32_t crc, std::uint32_t flagged,
                            std::uint64_t* hits) {
    // Every block reads the first bytes of the next: the last stretch's reach past its end.
    const std::size_t blocks = size < steps ? 0 : (size - steps) / (lanes * steps);
    if (blocks < 2) return crc32HitsPortable(data, size, crc, flagged, hits);
    static const NibbleTables tables = nibbleTables();
    const std::size_t length = blocks * steps;
    std::array<std::uint32_t, lanes> values{};
    for (std::size_t m = 0; m < lanes; ++m) {
        values[m] = crc;
        crc = crc32Update(crc, data + m * length, length);
    }
    std::fill(hits, hits + lanes * length / 64, std::uint64_t{0});
    __m256i pattern[4];
    for (std::size_t k = 0; k < 4; ++k) pattern[k] = _mm256_set1_epi8(static_cast<char>(flagged >> (8 * k)));
    Lanes state = startingLanes(values);
    __m256i bytes[2][16];
    transpose(data, length, 0, bytes[0]);
    for (std::size_t b = 0; b < blocks; ++b) {
        const __m256i(&now)[16] = bytes[b % 2];
        __m256i(&next)[16] = bytes[(b + 1) % 2];
        transpose(data, length, (b + 1) * steps, next);
        stepBlock(state, tables, now, next, pattern, length, b * steps, hits);
    }
    // The rest on from the CRC-32 the folding kernel took of all the stretches.
    const std::size_t done = lanes * length;
    return crc32HitsPortable(data + done, size - done, crc, flagged, hits + done / 64);
}

}  // namespace lorvantele::checksum

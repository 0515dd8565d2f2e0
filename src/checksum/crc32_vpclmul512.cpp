// CRC-32 by carry-less multiply folding on 512-bit registers (VPCLMULQDQ with AVX-512); built
// with -mvpclmulqdq -mavx512f -mpclmul. Each register holds four 128-bit lanes, so every
// constant is the 128-bit kernel's pair for the distance, repeated in all four; four registers
// make the same 256-byte round as the 256-bit kernel's eight, in half the instructions.

// GCC 12's 512-bit broadcasts and extracts pass an undefined register as the merge source their
// mask leaves unused, which its own uninitialised-use warning then reports in every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "checksum/crc32_fold_x86.h"
#include "checksum/kernels.h"

namespace lorvantele::checksum {
namespace {

using namespace crc32_fold;

__m512i load512(const std::byte* p) { return _mm512_loadu_si512(p); }

__m512i pair512(FoldConstants k) { return _mm512_broadcast_i32x4(pair128(k)); }

__m512i foldLanes(__m512i a, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11));
}

constexpr std::size_t registerSize = 64;
constexpr std::size_t blockSize = 4 * registerSize;

// As in the 256-bit kernel: from main memory each round's cache lines are requested ahead.
constexpr std::size_t prefetchDistance = 4096;
constexpr std::size_t cacheLine = 64;

}  // namespace

std::uint32_t crc32Vpclmul512(std::uint32_t crc, const std::byte* data, std::size_t size) {
    // Below one block the 128-bit kernel's shorter set-up and reduction win.
    if (size < blockSize) return crc32Pclmul(crc, data, size);

    __m512i z[4];
    for (std::size_t i = 0; i < 4; ++i) z[i] = load512(data + registerSize * i);
    z[0] = _mm512_xor_si512(z[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    data += blockSize;
    size -= blockSize;

    const __m512i k2048 = pair512(fold2048);
    for (; size >= blockSize; data += blockSize, size -= blockSize) {
        if (size >= prefetchDistance + blockSize) {
            for (std::size_t line = 0; line < blockSize; line += cacheLine) {
                _mm_prefetch(reinterpret_cast<const char*>(data + prefetchDistance + line), _MM_HINT_T0);
            }
        }
        for (std::size_t i = 0; i < 4; ++i) z[i] = _mm512_xor_si512(foldLanes(z[i], k2048), load512(data + registerSize * i));
    }

    // Every register moves forward to the last one, register i over (3 - i) * 64 bytes.
    __m512i last = _mm512_xor_si512(_mm512_xor_si512(z[3], foldLanes(z[0], pair512(fold1536))),
                                    _mm512_xor_si512(foldLanes(z[1], pair512(fold1024)), foldLanes(z[2], pair512(fold512))));
    const __m512i k512 = pair512(fold512);
    for (; size >= registerSize; data += registerSize, size -= registerSize) {
        last = _mm512_xor_si512(foldLanes(last, k512), load512(data));
    }

    // Lanes 0 to 2 move forward to lane 3 over 48, 32 and 16 bytes; lane 3 stays as it is.
    const __m512i toLast = _mm512_set_epi64(0, 0, static_cast<long long>(fold128.high), static_cast<long long>(fold128.low),
                                            static_cast<long long>(fold256.high), static_cast<long long>(fold256.low),
                                            static_cast<long long>(fold384.high), static_cast<long long>(fold384.low));
    const __m512i moved = foldLanes(last, toLast);
    const __m128i lane = _mm_xor_si128(
        _mm_xor_si128(_mm512_extracti32x4_epi32(moved, 0), _mm512_extracti32x4_epi32(moved, 1)),
        _mm_xor_si128(_mm512_extracti32x4_epi32(moved, 2), _mm512_extracti32x4_epi32(last, 3)));
    return finishFromLane(lane, data, size);
}

}  // namespace lorvantele::checksum

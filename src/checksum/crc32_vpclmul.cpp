// CRC-32 by carry-less multiply folding on 256-bit registers (VPCLMULQDQ with AVX2; no AVX-512
// needed); built with -mvpclmulqdq -mavx2 -mpclmul. Each register holds two 128-bit lanes, so
// every constant is the 128-bit kernel's pair for the distance, repeated in both halves.

#include "checksum/crc32_fold_x86.h"
#include "checksum/kernels.h"

namespace lorvantele::checksum {
namespace {

using namespace crc32_fold;

__m256i load256(const std::byte* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

__m256i pair256(FoldConstants k) { return _mm256_broadcastsi128_si256(pair128(k)); }

__m256i foldPair(__m256i a, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00), _mm256_clmulepi64_epi128(a, k, 0x11));
}

// Eight registers of two lanes: 256 bytes per round.
constexpr std::size_t blockSize = 256;

// From main memory the hardware prefetcher alone leaves the fold waiting; each round's four
// cache lines are requested 4 KiB ahead, the distance that measured best (docs/performance.md).
constexpr std::size_t prefetchDistance = 4096;
constexpr std::size_t cacheLine = 64;

}  // namespace

std::uint32_t crc32Vpclmul(std::uint32_t crc, const std::byte* data, std::size_t size) {
    // Below one block the 128-bit kernel's shorter set-up and reduction win.
    if (size < blockSize) return crc32Pclmul(crc, data, size);

    __m256i y[8];
    for (int i = 0; i < 8; ++i) y[i] = load256(data + 32 * i);
    y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    data += blockSize;
    size -= blockSize;

    const __m256i k2048 = pair256(fold2048);
    for (; size >= blockSize; data += blockSize, size -= blockSize) {
        if (size >= prefetchDistance + blockSize) {
            for (std::size_t line = 0; line < blockSize; line += cacheLine) {
                _mm_prefetch(reinterpret_cast<const char*>(data + prefetchDistance + line), _MM_HINT_T0);
            }
        }
        for (int i = 0; i < 8; ++i) y[i] = _mm256_xor_si256(foldPair(y[i], k2048), load256(data + 32 * i));
    }

    // Every register moves forward to the last one, register i over (7 - i) * 32 bytes.
    const FoldConstants distances[7] = {fold1792, fold1536, fold1280, fold1024, fold768, fold512, fold256};
    __m256i last = y[7];
    for (int i = 0; i < 7; ++i) last = _mm256_xor_si256(last, foldPair(y[i], pair256(distances[i])));

    const __m256i k256 = pair256(fold256);
    for (; size >= 32; data += 32, size -= 32) last = _mm256_xor_si256(foldPair(last, k256), load256(data));

    const __m128i lane = _mm_xor_si128(foldLane(_mm256_castsi256_si128(last), pair128(fold128)),
                                       _mm256_extracti128_si256(last, 1));
    return finishFromLane(lane, data, size);
}

}  // namespace lorvantele::checksum

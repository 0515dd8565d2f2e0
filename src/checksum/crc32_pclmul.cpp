// CRC-32 by carry-less multiply folding on 128-bit lanes (PCLMULQDQ); built with -mpclmul.

#include "checksum/crc32_fold_x86.h"
#include "checksum/kernels.h"

namespace lorvantele::checksum {

using namespace crc32_fold;

std::uint32_t crc32Pclmul(std::uint32_t crc, const std::byte* data, std::size_t size) {
    // Below one lane there is nothing to fold.
    if (size < 16) return crc32Portable(crc, data, size);
    // The running CRC enters as an XOR over the message's first 32 bits.
    const __m128i start = _mm_cvtsi32_si128(static_cast<int>(~crc));
    if (size < 64) return finishFromLane(_mm_xor_si128(load128(data), start), data + 16, size - 16);

    // Four independent lanes hide the multiply's latency; on this machine's cores the
    // multiplier's throughput, not the chain, then bounds the speed.
    __m128i a0 = _mm_xor_si128(load128(data), start);
    __m128i a1 = load128(data + 16);
    __m128i a2 = load128(data + 32);
    __m128i a3 = load128(data + 48);
    data += 64;
    size -= 64;
    const __m128i k512 = pair128(fold512);
    for (; size >= 64; data += 64, size -= 64) {
        a0 = _mm_xor_si128(foldLane(a0, k512), load128(data));
        a1 = _mm_xor_si128(foldLane(a1, k512), load128(data + 16));
        a2 = _mm_xor_si128(foldLane(a2, k512), load128(data + 32));
        a3 = _mm_xor_si128(foldLane(a3, k512), load128(data + 48));
    }
    // Each lane moves forward to the last one in parallel, over 48, 32 and 16 bytes.
    const __m128i lane = _mm_xor_si128(
        _mm_xor_si128(foldLane(a0, pair128(fold384)), foldLane(a1, pair128(fold256))),
        _mm_xor_si128(foldLane(a2, pair128(fold128)), a3));
    return finishFromLane(lane, data, size);
}

}  // namespace lorvantele::checksum

// libFuzzer target: random bytes at a random alignment, cut at random points, through every
// checksum routine. Every kernel this CPU runs (not only the one dispatch picks, so a machine
// with the 256-bit CRC kernel still fuzzes the 128-bit one) and the dispatched routines must
// agree with a plain bit-at-a-time reference, whether fed whole, in pieces from a non-zero start, or joined from
// the pieces' own values with checksumCombine. Joining across lengths far beyond any input
// (a whole-file run joins across up to 2^64 - 1 bytes) is checked by associativity: A then
// (B then C) equals (A then B) then C, for any values and lengths.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "checksum/checksum.h"
#include "checksum/crc32.h"
#include "checksum/kernels.h"
#include "checksum/sum32.h"
#include "support/test_support.h"

namespace {

using namespace lorvantele::checksum;
using Bytes = std::span<const std::byte>;

void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

void require(bool holds, const char* kernel, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s kernel: %s\n", kernel, promise);
    std::abort();
}

using lorvantele::test::crc32Bitwise;
using lorvantele::test::sum32Plain;

template <typename Kernel>
std::uint32_t inPieces(Kernel kernel, std::uint32_t start, const std::vector<Bytes>& pieces) {
    std::uint32_t value = start;
    for (const Bytes piece : pieces) value = kernel(value, piece.data(), piece.size());
    return value;
}

// The whole value from each piece's own value, as the builder joins its sections.
std::uint32_t joined(ChecksumType type, const std::vector<Bytes>& pieces) {
    std::uint32_t value = 0;
    for (const Bytes piece : pieces) {
        value = checksumCombine(checksumJoinFor(type, piece.size()), value, checksumUpdate(type, 0, piece));
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    FuzzedDataProvider provider(input, size);
    const auto misalignment = provider.ConsumeIntegralInRange<std::size_t>(0, 63);
    const auto start = provider.ConsumeIntegral<std::uint32_t>();
    std::vector<std::size_t> cuts(provider.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (std::size_t& cut : cuts) cut = provider.ConsumeIntegral<std::uint16_t>();
    const std::uint32_t valueA = provider.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t valueB = provider.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t valueC = provider.ConsumeIntegral<std::uint32_t>();
    const auto lengthB = provider.ConsumeIntegralInRange<std::uint64_t>(0, std::uint64_t{1} << 62);
    const auto lengthC = provider.ConsumeIntegralInRange<std::uint64_t>(0, std::uint64_t{1} << 62);
    const std::vector<std::uint8_t> bytes = provider.ConsumeRemainingBytes<std::uint8_t>();

    // Copy to a chosen distance from a 64-byte boundary: vector kernels treat the unaligned
    // head apart.
    std::vector<std::byte> storage(bytes.size() + 128);
    const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
    std::byte* const at = storage.data() + ((64 - address % 64) % 64) + misalignment;
    std::transform(bytes.begin(), bytes.end(), at, [](std::uint8_t b) { return std::byte{b}; });
    const Bytes data(at, bytes.size());

    for (std::size_t& cut : cuts) cut %= data.size() + 1;
    std::sort(cuts.begin(), cuts.end());
    std::vector<Bytes> pieces;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        pieces.push_back(data.subspan(from, cut - from));
        from = cut;
    }
    pieces.push_back(data.subspan(from));

    const std::uint32_t crc = crc32Bitwise(0, data);
    const std::uint32_t crcFromStart = crc32Bitwise(start, data);
    for (const auto& kernel : crc32Kernels()) {
        if (!kernel.supported()) continue;
        require(kernel.run(0, data.data(), data.size()) == crc, kernel.name, "CRC-32 matches the bitwise reference");
        require(kernel.run(start, data.data(), data.size()) == crcFromStart, kernel.name, "CRC-32 continues a value");
        require(inPieces(kernel.run, start, pieces) == crcFromStart, kernel.name, "CRC-32 fed in pieces");
    }
    require(crc32Update(start, data.data(), data.size()) == crcFromStart, "dispatched CRC-32 continues a value");
    require(inPieces(crc32Update, start, pieces) == crcFromStart, "dispatched CRC-32 fed in pieces");
    require(checksumUpdate(ChecksumType::Crc32, 0, data) == crc, "checksumUpdate crc32");
    require(joined(ChecksumType::Crc32, pieces) == crc, "CRC-32 joined from the pieces");

    const std::uint32_t sum = sum32Plain(0, data);
    const std::uint32_t sumFromStart = sum32Plain(start, data);
    for (const auto& kernel : sum32Kernels()) {
        if (!kernel.supported()) continue;
        require(kernel.run(0, data.data(), data.size()) == sum, kernel.name, "sum32 matches the plain sum");
        require(kernel.run(start, data.data(), data.size()) == sumFromStart, kernel.name, "sum32 continues a value");
        require(inPieces(kernel.run, start, pieces) == sumFromStart, kernel.name, "sum32 fed in pieces");
    }
    require(sum32Update(start, data.data(), data.size()) == sumFromStart, "dispatched sum32 continues a value");
    require(inPieces(sum32Update, start, pieces) == sumFromStart, "dispatched sum32 fed in pieces");
    require(checksumUpdate(ChecksumType::Sum32, 0, data) == sum, "checksumUpdate sum32");
    require(joined(ChecksumType::Sum32, pieces) == sum, "sum32 joined from the pieces");

    require(checksumUpdate(ChecksumType::Unknown, start, data) == 0, "an unknown type stays 0");

    // The hit kernels flag what the portable loop flags (the value or the pattern at an offset)
    // and reach its value; each offset has 4 bytes after it.
    if (data.size() >= 3) {
        const std::size_t offsets = data.size() - 3;
        std::vector<std::uint64_t> expected((offsets + 63) / 64);
        std::vector<std::uint64_t> got(expected.size());
        const std::uint32_t reached = crc32HitsPortable(data.data(), offsets, start, valueA, expected.data());
        require(reached == crc32Bitwise(start, data.first(offsets)), "the portable hit kernel's CRC-32");
        for (const auto& kernel : crc32HitsKernels()) {
            if (!kernel.supported()) continue;
            require(kernel.run(data.data(), offsets, start, valueA, got.data()) == reached && got == expected,
                    kernel.name, "hits match the portable hit kernel");
        }
    }

    const std::uint32_t abThenC =
        crc32Combine(crc32Combine(valueA, valueB, crc32ShiftOperand(lengthB)), valueC, crc32ShiftOperand(lengthC));
    const std::uint32_t aThenBc =
        crc32Combine(valueA, crc32Combine(valueB, valueC, crc32ShiftOperand(lengthC)),
                     crc32ShiftOperand(lengthB + lengthC));
    require(abThenC == aThenBc, "CRC-32 joins are associative at any length");
    return 0;
}

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checksum/kernels.h"
#include "support/test_support.h"

namespace lorvantele::checksum {
namespace {

using test::randomBytes;

// The hit kernels' contract spelt out offset by offset: the CRC-32 of the bytes before each
// offset, by the reference kernel, against the 4 bytes there in both orders and the flagged
// pattern read little-endian.
std::vector<std::uint64_t> plainHits(const std::vector<std::byte>& bytes, std::size_t size, std::uint32_t crc,
                                     std::uint32_t flagged, std::uint32_t& last) {
    std::vector<std::uint64_t> hits((size + 63) / 64);
    const auto at = [&](std::size_t i) { return std::to_integer<std::uint32_t>(bytes[i]); };
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t little = at(i) | at(i + 1) << 8 | at(i + 2) << 16 | at(i + 3) << 24;
        const std::uint32_t big = at(i + 3) | at(i + 2) << 8 | at(i + 1) << 16 | at(i) << 24;
        if (little == crc || big == crc || little == flagged) hits[i / 64] |= std::uint64_t{1} << (i % 64);
        crc = crc32Portable(crc, bytes.data() + i, 1);
    }
    last = crc;
    return hits;
}

// The value at `at` written over the bytes there, in one order.
void put(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value, bool big) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = std::byte(value >> (8 * (big ? 3 - i : i)));
}

// Offsets the vector kernels cut their input at: where each of their 32 or 64 stretches starts
// and ends, and where their 16-offset blocks meet, for an input of `size` (the 64-stretch kernel's
// rest cut again by the 32-stretch one); and the last few, in the plain rest.
void addStretchEdges(std::vector<std::size_t>& offsets, std::size_t start, std::size_t size, std::size_t lanes,
                     std::size_t length) {
    for (std::size_t lane = 0; lane <= lanes; ++lane) {
        for (const std::size_t from : {lane * length, lane * length + 15, lane * length + 16}) {
            for (const std::size_t shift : {0, 1, 2, 3}) {
                if (from >= shift && from - shift < size) offsets.push_back(start + from - shift);
            }
        }
    }
}

// The 32-stretch kernel needs 16 bytes past its stretches; the 64-stretch one reads only the 3
// the contract allows past the input.
std::size_t stretchLength32(std::size_t size) {
    const std::size_t blocks = size < 16 ? 0 : (size - 16) / 512;
    return blocks < 2 ? 0 : blocks * 16;
}

std::vector<std::size_t> edges(std::size_t size) {
    std::vector<std::size_t> offsets;
    if (size < 4) return offsets;
    if (const std::size_t length = stretchLength32(size)) addStretchEdges(offsets, 0, size, 32, length);
    if (const std::size_t blocks = size / 1024; blocks >= 2) {
        const std::size_t done = 64 * blocks * 16;
        addStretchEdges(offsets, 0, size, 64, blocks * 16);
        if (const std::size_t length = stretchLength32(size - done)) {
            addStretchEdges(offsets, done, size - done, 32, length);
        }
    }
    for (std::size_t back = 1; back <= 5 && back <= size; ++back) offsets.push_back(size - back);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

struct Input {
    const char* why;
    std::size_t size;
    bool planted;  // the CRC-32 or the pattern at every edge, in turn
};

const Input inputs[] = {
    {"nothing", 0, false},
    {"one offset", 1, true},
    {"below one block of every stretch", 1039, true},
    {"two blocks of every stretch, and a rest", 1024 + 16 + 5, true},
    {"two blocks of 64 stretches, and a rest", 2048 + 16 + 5, true},
    {"64 stretches, the rest long enough for 32", 3 * 1024 + 1040, true},
    {"64 stretches ending with the input", 4096, true},
    {"many blocks, random", 70000, false},
    {"many blocks, planted at every edge", 70001, true},
    {"the size the scan reads", 131072, true},
};

// Every hit kernel, the portable one included, flags the same offsets and reaches the same CRC-32
// as the plain reference: over random bytes, and with the value or the pattern planted at every
// offset where a vector kernel's stretches and blocks meet (each over the bytes the ones before
// left, so that the CRC-32 planted is that of everything before it).
TEST(Crc32HitsKernels, MatchThePlainReference) {
    constexpr std::uint32_t flagged = 0x0000AAAA;
    for (const auto& kernel : crc32HitsKernels()) {
        if (!kernel.supported()) continue;
        for (const Input& input : inputs) {
            for (const std::uint32_t start : {0u, 0xDEADBEEFu}) {
                SCOPED_TRACE(std::string(kernel.name) + ": " + input.why + ", from " + std::to_string(start));
                std::vector<std::byte> bytes = randomBytes(input.size + 3, static_cast<unsigned>(input.size));
                if (input.planted) {
                    std::size_t turn = 0;
                    for (const std::size_t at : edges(input.size)) {
                        const std::uint32_t value = crc32Portable(start, bytes.data(), at);
                        put(bytes, at, turn % 3 == 2 ? flagged : value, turn % 3 == 1);
                        ++turn;
                    }
                }
                std::uint32_t last = 0;
                const std::vector<std::uint64_t> expected = plainHits(bytes, input.size, start, flagged, last);
                std::vector<std::uint64_t> got(expected.size() + 1, ~std::uint64_t{0});
                EXPECT_EQ(kernel.run(bytes.data(), input.size, start, flagged, got.data()), last);
                for (std::size_t w = 0; w < expected.size(); ++w) EXPECT_EQ(got[w], expected[w]) << "word " << w;
                EXPECT_EQ(got.back(), ~std::uint64_t{0}) << "a word past the offsets was written";
                if (input.planted && input.size > 4) {
                    EXPECT_NE(expected.back(), 0u);
                }
            }
        }
    }
}

TEST(Crc32HitsKernels, EndInThePortableKernel) {
    EXPECT_EQ(crc32HitsKernels().back().run, Crc32HitsKernel{crc32HitsPortable});
    EXPECT_TRUE(crc32HitsKernels().back().supported());
}

}  // namespace
}  // namespace lorvantele::checksum

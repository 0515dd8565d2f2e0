#include "checksum/kernels.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/kernel_fixture.h"

namespace lorvantele::checksum {
namespace {

using test::kernelName;
using test::randomBytes;

// Lengths and starts chosen to break a kernel: each fold width (16-byte lanes, 32-byte
// registers, 64-byte and 256-byte rounds, the 128-byte sum rounds) and either side of it,
// starts that are not aligned, and running values that are not zero.
struct Case {
    const char* why;
    std::size_t length;
    std::size_t offset;
    std::uint32_t start;
};

const Case cases[] = {
    {"empty", 0, 0, 0},
    {"empty keeps the running value", 0, 0, 0xDEADBEEF},
    {"one byte", 1, 0, 0},
    {"one byte, unaligned, running value", 1, 3, 0x12345678},
    {"below one lane", 15, 0, 0},
    {"one lane", 16, 0, 0},
    {"one lane and a byte", 17, 0, 0},
    {"below a 256-bit register", 31, 1, 0},
    {"one 256-bit register", 32, 0, 0},
    {"a register and a byte", 33, 7, 0},
    {"below four lanes", 63, 0, 0xFFFFFFFF},
    {"four lanes", 64, 0, 0},
    {"four lanes and a byte", 65, 5, 0},
    {"below two rounds of four lanes", 127, 0, 0},
    {"two rounds of four lanes", 128, 0, 0x80000000},
    {"two rounds and a byte", 129, 9, 0},
    {"below one 256-byte block", 255, 0, 0},
    {"one 256-byte block", 256, 0, 0},
    {"a block and a byte", 257, 1, 1},
    {"a block, one register and a lane", 256 + 32 + 16, 2, 0},
    {"below two blocks", 511, 0, 0},
    {"two blocks", 512, 0, 0},
    {"two blocks and a byte", 513, 15, 0},
    {"two blocks and 31 bytes", 512 + 31, 31, 0xA5A5A5A5},
    {"many blocks and a tail", 4096 + 255, 13, 0x0BADF00D},
    {"a large unaligned run", 100'000, 63, 0x55AA55AA},
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.why << " (length " << c.length << ", offset " << c.offset << ")";
}

// The plain references of the test support, in the kernels' own shape: every kernel, the
// portable ones included, is held against them.
std::uint32_t plainCrc32(std::uint32_t crc, const std::byte* data, std::size_t size) {
    return test::crc32Bitwise(crc, std::span(data, size));
}

std::uint32_t plainSum32(std::uint32_t sum, const std::byte* data, std::size_t size) {
    return test::sum32Plain(sum, std::span(data, size));
}

// The same table and checks for each family.
template <typename Kernel>
void checkAgainstReference(const KernelEntry<Kernel>& kernel, Kernel reference) {
    const std::vector<std::byte> data = randomBytes(100'000 + 64, 11);
    for (const Case& c : cases) {
        const std::byte* at = data.data() + c.offset;
        EXPECT_EQ(kernel.run(c.start, at, c.length), reference(c.start, at, c.length)) << c;
    }
}

// Pieces fed one after the other give the value of the whole, wherever the cuts fall.
template <typename Kernel>
void checkPieces(const KernelEntry<Kernel>& kernel) {
    const std::vector<std::byte> data = randomBytes(3000, 12);
    const std::uint32_t whole = kernel.run(0, data.data(), data.size());
    for (const std::size_t cut : {1, 15, 16, 17, 63, 64, 255, 256, 257, 1000, 2999}) {
        const std::uint32_t head = kernel.run(0, data.data(), cut);
        EXPECT_EQ(kernel.run(head, data.data() + cut, data.size() - cut), whole) << "cut at " << cut;
    }
    std::uint32_t piecewise = 0;
    std::size_t at = 0;
    for (std::size_t piece = 1; at < data.size(); piece = piece * 3 % 301 + 1) {
        const std::size_t size = std::min(piece, data.size() - at);
        piecewise = kernel.run(piecewise, data.data() + at, size);
        at += size;
    }
    EXPECT_EQ(piecewise, whole);
}

// Every length up to 2 KiB from every start within a cache line, against the reference.
template <typename Kernel>
void checkSweep(const KernelEntry<Kernel>& kernel, Kernel reference) {
    const std::vector<std::byte> data = randomBytes(2048 + 64, 13);
    for (std::size_t length = 0; length <= 2048; ++length) {
        for (std::size_t offset = 0; offset < 64; ++offset) {
            const std::byte* at = data.data() + offset;
            const auto start = static_cast<std::uint32_t>(length * 2654435761u);
            ASSERT_EQ(kernel.run(start, at, length), reference(start, at, length))
                << "length " << length << ", offset " << offset;
        }
    }
}

using Crc32Kernels = test::Crc32KernelTest;

TEST_P(Crc32Kernels, MatchThePlainReferenceOnTheTable) { checkAgainstReference(GetParam(), Crc32Kernel{plainCrc32}); }

TEST_P(Crc32Kernels, GiveTheStandardCheckValue) {
    constexpr std::string_view digits = "123456789";
    const auto* bytes = reinterpret_cast<const std::byte*>(digits.data());
    EXPECT_EQ(GetParam().run(0, bytes, digits.size()), 0xCBF43926u);
    // The same bytes at the end of a run long enough for every fold width.
    std::vector<std::byte> padded(1000, std::byte{0});
    padded.insert(padded.end(), bytes, bytes + digits.size());
    EXPECT_EQ(GetParam().run(0, padded.data(), padded.size()), plainCrc32(0, padded.data(), padded.size()));
}

TEST_P(Crc32Kernels, PiecesFedSeparatelyGiveTheWhole) { checkPieces(GetParam()); }

TEST_P(Crc32Kernels, MatchThePlainReferenceOnEveryLengthAndStart) { checkSweep(GetParam(), Crc32Kernel{plainCrc32}); }

INSTANTIATE_TEST_SUITE_P(Each, Crc32Kernels, testing::ValuesIn(crc32Kernels().begin(), crc32Kernels().end()),
                         kernelName<Crc32Kernel>);

using Sum32Kernels = test::Sum32KernelTest;

TEST_P(Sum32Kernels, MatchThePlainReferenceOnTheTable) { checkAgainstReference(GetParam(), Sum32Kernel{plainSum32}); }

TEST_P(Sum32Kernels, WrapModulo2To32) {
    // 16,843,010 bytes of 0xFF sum to 0xFFFFFFFF + 0xFF; a running value near the top wraps too.
    const std::vector<std::byte> ones(16'843'010, std::byte{0xFF});
    EXPECT_EQ(GetParam().run(0, ones.data(), ones.size()), 254u);
    EXPECT_EQ(GetParam().run(0xFFFFFFFF, ones.data(), 1), 254u);
}

TEST_P(Sum32Kernels, PiecesFedSeparatelyGiveTheWhole) { checkPieces(GetParam()); }

TEST_P(Sum32Kernels, MatchThePlainReferenceOnEveryLengthAndStart) { checkSweep(GetParam(), Sum32Kernel{plainSum32}); }

INSTANTIATE_TEST_SUITE_P(Each, Sum32Kernels, testing::ValuesIn(sum32Kernels().begin(), sum32Kernels().end()),
                         kernelName<Sum32Kernel>);

// The window kernels' contract spelt out byte by byte: the number at each offset in both byte
// orders against the range the running sum can reach, and the section mark and index 0 read in
// either order.
std::uint32_t plainSum32Window(const std::byte* data, std::uint32_t low, std::uint32_t flagged, std::uint64_t* hits) {
    constexpr std::uint64_t reach = 255 * sum32WindowSize;
    const auto at = [&](std::size_t i) { return std::to_integer<std::uint32_t>(data[i]); };
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < sum32WindowSize; ++i) {
        const std::uint32_t little = at(i) | at(i + 1) << 8 | at(i + 2) << 16 | at(i + 3) << 24;
        const std::uint32_t big = at(i + 3) | at(i + 2) << 8 | at(i + 1) << 16 | at(i) << 24;
        const auto reachable = [&](std::uint32_t value) {
            return (std::uint64_t{value} + (std::uint64_t{1} << 32) - low) % (std::uint64_t{1} << 32) < reach;
        };
        const bool mark = little == flagged || big == flagged;
        if (reachable(little) || reachable(big) || mark) hits[i / 64] |= std::uint64_t{1} << (i % 64);
        sum += at(i);
    }
    return sum;
}

// Every window kernel, the portable one included, flags the same offsets and gives the same sum
// as the plain reference, over random bytes with planted numbers at the window's edges, marks in
// either order and a low value near the top (the window wraps modulo 2^32).
TEST(Sum32WindowKernels, MatchThePlainReference) {
    for (const auto& kernel : sum32WindowKernels()) {
        if (!kernel.supported()) continue;
        for (const std::uint32_t low : {0u, 1000u, 0x80000000u, 0xFFFFFF00u}) {
          for (const std::uint32_t flagged : {0x0000AAAAu, 0x12345678u}) {
            SCOPED_TRACE(std::string(kernel.name) + " low " + std::to_string(low) + " flagged " + std::to_string(flagged));
            std::vector<std::byte> bytes = randomBytes(sum32WindowSize + 3, low);
            const auto plant = [&](std::size_t at, std::uint32_t value, bool big) {
                for (std::size_t i = 0; i < 4; ++i) {
                    bytes[at + i] = std::byte(value >> (8 * (big ? 3 - i : i)));
                }
            };
            plant(0, low, false);
            plant(37, low + 255 * sum32WindowSize - 1, true);
            plant(100, low + 255 * sum32WindowSize, false);  // just outside
            plant(150, flagged, false);
            plant(200, flagged, true);
            plant(sum32WindowSize - 1, low + 5, true);
            std::uint64_t expected[4] = {}, got[4] = {};
            EXPECT_EQ(kernel.run(bytes.data(), low, flagged, got), plainSum32Window(bytes.data(), low, flagged, expected));
            for (std::size_t w = 0; w < 4; ++w) EXPECT_EQ(got[w], expected[w]) << "word " << w;
            EXPECT_TRUE(expected[0] & 1u);
            EXPECT_TRUE(expected[0] & (std::uint64_t{1} << 37));
            EXPECT_TRUE(expected[2] & (std::uint64_t{1} << (150 - 128)));
            EXPECT_TRUE(expected[3] & (std::uint64_t{1} << (200 - 192)));
            EXPECT_TRUE(expected[3] & (std::uint64_t{1} << 63));
          }
        }
    }
}

TEST(KernelLists, EndInTheAlwaysSupportedPortableKernel) {
    EXPECT_EQ(crc32Kernels().back().run, Crc32Kernel{crc32Portable});
    EXPECT_TRUE(crc32Kernels().back().supported());
    EXPECT_EQ(sum32Kernels().back().run, Sum32Kernel{sum32Portable});
    EXPECT_TRUE(sum32Kernels().back().supported());
}

}  // namespace
}  // namespace lorvantele::checksum

#if defined(__x86_64__) && defined(__linux__)
#include <cpuid.h>

namespace lorvantele::checksum {
namespace {

// The features the kernels are picked by, as the C library reports them, are what the CPU and
// the operating system say when asked directly.
TEST(CpuFeatures, AgreeWithWhatTheCpuSays) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
    const bool pclmul = (ecx & bit_PCLMUL) != 0;
    std::uint32_t low = 0, high = 0;
    if ((ecx & bit_OSXSAVE) != 0) __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    const bool avxSaved = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 && (low & 0x6) == 0x6;
    ASSERT_TRUE(__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx));
    const bool avx2 = avxSaved && (ebx & bit_AVX2) != 0;
    EXPECT_EQ(cpuRunsPclmul(), pclmul);
    EXPECT_EQ(cpuRunsAvx2(), avx2);
    EXPECT_EQ(cpuRunsVpclmulAvx2(), avx2 && pclmul && (ecx & (1u << 10)) != 0);
    const bool avx512Saved = avxSaved && (low & 0xE6) == 0xE6;
    EXPECT_EQ(cpuRunsAvx512Gfni(), avx2 && avx512Saved && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 &&
                                       (ecx & bit_GFNI) != 0);
    EXPECT_EQ(cpuRunsVpclmulAvx512(), avx2 && pclmul && (ecx & (1u << 10)) != 0 && avx512Saved && (ebx & bit_AVX512F) != 0);
}

}  // namespace
}  // namespace lorvantele::checksum
#endif

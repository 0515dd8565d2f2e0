// Every kernel called once on 300 MiB. The 256-bit byte sum keeps 64-bit lane totals whose
// high halves become non-zero past about 270 MB of high bytes; the tests with 16 MB calls never
// reach that. The reference for each call is the same bytes fed in 1 MiB pieces (the portable
// CRC-32 kernel, the plain byte sum), which no lane total can overflow.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "checksum/crc32.h"
#include "support/kernel_fixture.h"

namespace lorvantele::checksum {
namespace {

// An odd size, so every kernel's tail runs too.
constexpr std::size_t callSize = (std::size_t{300} << 20) + 77;
constexpr std::size_t pieceSize = std::size_t{1} << 20;

// Bytes of 0xF0 and above: lane totals grow almost as fast as with 0xFF, yet the CRC-32 still
// sees varied bytes.
const std::vector<std::byte>& highBytes() {
    static const std::vector<std::byte> bytes = [] {
        std::vector<std::byte> b = test::randomBytes(callSize, 21);
        for (std::byte& x : b) x |= std::byte{0xF0};
        return b;
    }();
    return bytes;
}

template <typename Kernel>
std::uint32_t inPieces(Kernel kernel, const std::vector<std::byte>& data) {
    std::uint32_t value = 0;
    for (std::size_t at = 0; at < data.size(); at += pieceSize) {
        value = kernel(value, data.data() + at, std::min(pieceSize, data.size() - at));
    }
    return value;
}

using Crc32Kernels = test::Crc32KernelTest;
using Sum32Kernels = test::Sum32KernelTest;

TEST_P(Crc32Kernels, OneCallOverHundredsOfMegabytes) {
    static const std::uint32_t expected = test::crc32Bitwise(0, highBytes());
    EXPECT_EQ(GetParam().run(0, highBytes().data(), highBytes().size()), expected);
}

TEST_P(Sum32Kernels, OneCallOverHundredsOfMegabytes) {
    static const std::uint32_t expected = test::sum32Plain(0, highBytes());
    EXPECT_EQ(GetParam().run(0, highBytes().data(), highBytes().size()), expected);
    EXPECT_EQ(inPieces(GetParam().run, highBytes()), expected);
}

INSTANTIATE_TEST_SUITE_P(Each, Crc32Kernels, testing::ValuesIn(crc32Kernels().begin(), crc32Kernels().end()),
                         test::kernelName<Crc32Kernel>);
INSTANTIATE_TEST_SUITE_P(Each, Sum32Kernels, testing::ValuesIn(sum32Kernels().begin(), sum32Kernels().end()),
                         test::kernelName<Sum32Kernel>);

}  // namespace
}  // namespace lorvantele::checksum

// Joining two CRCs without the bytes: the CRC of A followed by B is crcA multiplied by
// x^(8 * |B|) modulo the polynomial, plus crcB (the pre- and post-inversions cancel out).
// Lets one pass over the image yield both each section's and the whole image's CRC.

#include <array>
#include <bit>

#include "checksum/crc32.h"

namespace lorvantele::checksum {
namespace {

constexpr std::uint32_t reflectedPolynomial = 0xEDB88320u;
constexpr std::uint32_t xToThe0 = 0x80000000u;  // bit order is reflected: the top bit is x^0

// a * b modulo the polynomial, both in reflected bit order.
constexpr std::uint32_t multiplyModulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = xToThe0; bit != 0; bit >>= 1) {
        // A mask rather than a branch: on random values a branch misses half the time.
        product ^= b & (0u - static_cast<std::uint32_t>((a & bit) != 0));
        b = (b >> 1) ^ (reflectedPolynomial & (0u - (b & 1u)));
    }
    return product;
}

// powers[k] = x^(2^k) modulo the polynomial.
constexpr std::array<std::uint32_t, 67> makePowers() {
    std::array<std::uint32_t, 67> powers{};
    powers[0] = xToThe0 >> 1;  // x^1
    for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = multiplyModulo(powers[k - 1], powers[k - 1]);
    return powers;
}

constexpr auto powers = makePowers();

}  // namespace

std::uint32_t crc32ShiftOperand(std::uint64_t length) {
    std::uint32_t operand = xToThe0;
    // 8 * length = sum of 2^(k+3) over the set bits k of length.
    for (std::size_t k = 3; length != 0; length >>= 1, ++k) {
        if (length & 1u) operand = multiplyModulo(operand, powers[k]);
    }
    return operand;
}

std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint32_t shift) {
    return multiplyModulo(crcA, shift) ^ crcB;
}

Crc32ShiftTable crc32ShiftTable(std::uint32_t shift) {
    // multiples[i] = shift * x^i: what bit 31 - i of crcA (the coefficient of x^i) adds.
    std::array<std::uint32_t, 32> multiples{};
    for (std::uint32_t& multiple : multiples) {
        multiple = shift;
        shift = (shift >> 1) ^ (reflectedPolynomial & (0u - (shift & 1u)));  // times x
    }
    // The product is linear: a byte's entry is its lowest set bit's multiple and the entry of
    // the rest.
    Crc32ShiftTable table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        for (std::uint32_t b = 1; b < 256; ++b) {
            const auto lowest = static_cast<std::size_t>(std::countr_zero(b));
            table[k][b] = table[k][b & (b - 1)] ^ multiples[31 - (8 * k + lowest)];
        }
    }
    return table;
}

std::uint32_t crc32CombineWith(const Crc32ShiftTable& table, std::uint32_t crcA, std::uint32_t crcB) {
    return table[0][crcA & 0xFF] ^ table[1][(crcA >> 8) & 0xFF] ^ table[2][(crcA >> 16) & 0xFF] ^
           table[3][crcA >> 24] ^ crcB;
}

}  // namespace lorvantele::checksum

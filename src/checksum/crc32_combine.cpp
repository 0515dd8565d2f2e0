// Joining two CRCs without the bytes: the CRC of A followed by B is crcA multiplied by
// x^(8 * |B|) modulo the polynomial, plus crcB (the pre- and post-inversions cancel out).
// Lets one pass over the image yield both each section's and the whole image's CRC.

#include <array>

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
    Crc32ShiftTable table{};
    for (std::uint32_t& multiple : table) {
        multiple = shift;
        shift = (shift >> 1) ^ (reflectedPolynomial & (0u - (shift & 1u)));  // times x
    }
    return table;
}

std::uint32_t crc32CombineWith(const Crc32ShiftTable& table, std::uint32_t crcA, std::uint32_t crcB) {
    // Bit 31 - i of crcA is the coefficient of x^i. No step waits for the one before, unlike
    // multiplyModulo, which makes joining cheaper with small sections.
    std::uint32_t product = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        product ^= table[i] & (0u - ((crcA >> (31 - i)) & 1u));
    }
    return product ^ crcB;
}

}  // namespace lorvantele::checksum

/*
 * Computes CRC-32 eight bytes per step, and the last zero to seven one by one, from tables built
 * at compile time whose first row is also handed out for byte-wise stepping elsewhere.
 */
#include <array>
#include <cstring>

#include "bytes/numbers.h"
#include "checksum/crc32.h"

namespace lorvantele::checksum {
namespace {

constexpr std::uint32_t reflectedPolynomial = 0xEDB88320u;

// tables[k][b] is the CRC of byte b followed by k zero bytes, so eight bytes can be folded in
// one step with eight independent look-ups.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr SliceTables makeTables() {
    SliceTables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t crc = b;
        // The subtraction gives all ones when the low bit is set and zero otherwise, which applies
        // the polynomial without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (reflectedPolynomial & (0u - (crc & 1u)));
        tables[0][b] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t previous = tables[k - 1][b];
            tables[k][b] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr SliceTables tables = makeTables();

}  // namespace

const std::array<std::uint32_t, 256>& crc32ByteTable() { return tables[0]; }

std::uint32_t crc32Portable(std::uint32_t crc, const std::byte* data, std::size_t size) {
    // Inverted on entry and exit, so a returned value can be passed in again to continue over the
    // next piece.
    crc = ~crc;
    for (; size >= 8; size -= 8, data += 8) {
        // The running CRC overlaps only the first four bytes; the first of the eight has seven
        // bytes after it, hence tables[7].
        const std::uint32_t low = bytes::little32(data) ^ crc;
        const std::uint32_t high = bytes::little32(data + 4);
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
              tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    }
    for (; size > 0; --size, ++data) {
        crc = (crc >> 8) ^ tables[0][(crc ^ std::to_integer<std::uint32_t>(*data)) & 0xFF];
    }
    return ~crc;
}

}  // namespace lorvantele::checksum

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lorvantele::checksum {

/// Every CRC-32 kernel has this shape: it continues `crc` (the CRC-32 of the bytes before, 0 for
/// none) over `size` bytes and returns the CRC-32 of all of them. Feeding pieces one after the
/// other gives the value of the whole.
using Crc32Kernel = std::uint32_t (*)(std::uint32_t crc, const std::byte* data, std::size_t size);

/// IEEE 802.3 CRC-32 (reflected 0xEDB88320), table-driven, eight bytes per step. The reference
/// that every faster kernel is tested against.
std::uint32_t crc32Portable(std::uint32_t crc, const std::byte* data, std::size_t size);

/// The reflected table of single bytes, for a caller that needs the CRC after every byte: one
/// look-up a byte inline costs a fraction of a kernel call. Kept inverted between steps:
/// ~crc' = (~crc >> 8) ^ table[(~crc ^ byte) & 0xFF].
const std::array<std::uint32_t, 256>& crc32ByteTable();

/// The fastest kernel this CPU runs, chosen once.
std::uint32_t crc32Update(std::uint32_t crc, const std::byte* data, std::size_t size);

/// Every hit kernel has this shape. For each offset i in [0, size) it sets bit i % 64 of
/// `hits[i / 64]` (clearing the others of the (size + 63) / 64 words) where the 4 bytes at
/// data + i, read in either byte order, equal the CRC-32 of the bytes before them (`crc`, the
/// value before `data`, continued over data[0, i)), or read little-endian equal `flagged` (the
/// caller's pattern: the checksum layer knows no file format). Returns the CRC-32 continued
/// over all `size` bytes. Reads `size + 3` bytes.
using Crc32HitsKernel = std::uint32_t (*)(const std::byte* data, std::size_t size, std::uint32_t crc,
                                          std::uint32_t flagged, std::uint64_t* hits);

/// One offset after the other, a table look-up a byte: the reference for the vector kernel.
std::uint32_t crc32HitsPortable(const std::byte* data, std::size_t size, std::uint32_t crc, std::uint32_t flagged,
                                std::uint64_t* hits);

/// The fastest hit kernel this CPU runs, chosen once.
std::uint32_t crc32Hits(const std::byte* data, std::size_t size, std::uint32_t crc, std::uint32_t flagged,
                        std::uint64_t* hits);

/// x^(8 * length) modulo the CRC polynomial, the operand that moves a CRC past `length` bytes.
std::uint32_t crc32ShiftOperand(std::uint64_t length);

/// The CRC-32 of A followed by B, from crcA, crcB and `shift` = crc32ShiftOperand(size of B).
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint32_t shift);

/// A shift operand prepared for joining many times: for each of crcA's 4 bytes, the product of
/// the operand with every value that byte can hold.
using Crc32ShiftTable = std::array<std::array<std::uint32_t, 256>, 4>;

Crc32ShiftTable crc32ShiftTable(std::uint32_t shift);

/// crc32Combine with a prepared shift: 4 look-ups instead of a 32-step chain.
std::uint32_t crc32CombineWith(const Crc32ShiftTable& table, std::uint32_t crcA, std::uint32_t crcB);

}  // namespace lorvantele::checksum

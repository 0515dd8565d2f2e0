/*
 * Picks the sum32 or CRC-32 routine by type, to feed bytes or to join the values of two adjacent
 * pieces. Repeated joins of one size go through checksumJoinFor, then checksumCombine;
 * checksumCombineOnce needs no preparation.
 */
#include "checksum/checksum.h"

#include "checksum/crc32.h"
#include "checksum/sum32.h"

namespace lorvantele::checksum {

ChecksumType checksumTypeFromName(std::string_view name) {
    if (name == "sum32") return ChecksumType::Sum32;
    if (name == "crc32") return ChecksumType::Crc32;
    return ChecksumType::Unknown;
}

std::uint32_t checksumUpdate(ChecksumType type, std::uint32_t value, std::span<const std::byte> data) {
    switch (type) {
        case ChecksumType::Sum32: return sum32Update(value, data.data(), data.size());
        case ChecksumType::Crc32: return crc32Update(value, data.data(), data.size());
        case ChecksumType::Unknown: break;
    }
    return 0;
}

ChecksumJoin checksumJoinFor(ChecksumType type, std::uint64_t sizeB) {
    ChecksumJoin join{type, {}};
    // Only CRC-32 depends on how many bytes follow; for other types the table stays zeroed and
    // checksumCombine does not read it.
    if (type == ChecksumType::Crc32) join.crcShift = crc32ShiftTable(crc32ShiftOperand(sizeB));
    return join;
}

std::uint32_t checksumCombineOnce(ChecksumType type, std::uint32_t valueA, std::uint32_t valueB, std::uint64_t sizeB) {
    switch (type) {
        // A byte sum ignores position, so sizeB is not needed; the addition wraps, so 0xFFFFFFFF +
        // 2 gives 1.
        case ChecksumType::Sum32: return valueA + valueB;
        case ChecksumType::Crc32: return crc32Combine(valueA, valueB, crc32ShiftOperand(sizeB));
        case ChecksumType::Unknown: break;
    }
    return 0;
}

std::uint32_t checksumCombine(const ChecksumJoin& join, std::uint32_t valueA, std::uint32_t valueB) {
    switch (join.type) {
        case ChecksumType::Sum32: return valueA + valueB;
        // The size lives only in the table, so valueB must cover exactly the sizeB bytes given to
        // checksumJoinFor.
        case ChecksumType::Crc32: return crc32CombineWith(join.crcShift, valueA, valueB);
        case ChecksumType::Unknown: break;
    }
    return 0;
}

}  // namespace lorvantele::checksum

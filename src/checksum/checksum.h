#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "checksum/crc32.h"

namespace lorvantele::checksum {

/// The checksum the user named: the 32-bit byte sum for "sum32", IEEE CRC-32 for "crc32". The
/// names are compared exactly: "SUM32" is unknown. What an unknown type means to the user (a
/// note, values of 0) is the caller's to decide.
enum class ChecksumType { Sum32, Crc32, Unknown };

ChecksumType checksumTypeFromName(std::string_view name);

/// A check value computed piece by piece: start at 0, feed bytes with checksumUpdate.
/// An unknown type stays 0 whatever is fed.
std::uint32_t checksumUpdate(ChecksumType type, std::uint32_t value, std::span<const std::byte> data);

/// What joining a check value across a given number of following bytes needs; prepared once
/// per size, so joining every full section costs one step.
struct ChecksumJoin {
    ChecksumType type = ChecksumType::Unknown;
    Crc32ShiftTable crcShift{};
};

ChecksumJoin checksumJoinFor(ChecksumType type, std::uint64_t sizeB);

/// The check value of A followed by B, from both values and the join prepared for B's size.
std::uint32_t checksumCombine(const ChecksumJoin& join, std::uint32_t valueA, std::uint32_t valueB);

/// The same for a size joined once: a fraction of preparing the join.
std::uint32_t checksumCombineOnce(ChecksumType type, std::uint32_t valueA, std::uint32_t valueB, std::uint64_t sizeB);

}  // namespace lorvantele::checksum

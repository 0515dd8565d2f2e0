#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "checksum/crc32.h"

namespace lorvantele::checksum {

/// The checksum the user named. The names are compared exactly: "SUM32" is unknown.
enum class ChecksumType { Sum32, Crc32, Unknown };

ChecksumType checksumTypeFromName(std::string_view name);

/// The note written to standard error for each check value of an unknown type; no line break
/// follows it, so several notes run together on one line.
std::string unknownTypeNote(std::string_view typeName);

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

/// The check value of `data` under the type named `typeName`: the 32-bit byte sum for "sum32",
/// IEEE CRC-32 for "crc32". Any other name yields 0 and hands its note to `noteError`.
std::uint32_t calLorvantele(std::string_view typeName, std::span<const std::byte> data,
                            const std::function<void(std::string_view)>& noteError);

}  // namespace lorvantele::checksum

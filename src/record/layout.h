#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "record/byte_order.h"

namespace lorvantele::record {

/// One read returns at most 2^30 bytes, so no section is ever larger.
constexpr std::uint64_t largestSection = std::uint64_t{1} << 30;

/// The two bytes that open a section record's trailer when marks are on, in either byte order.
constexpr std::array<std::byte, 2> sectionMark{std::byte{0xAA}, std::byte{0xAA}};

/// How the image's bytes are laid out in the upgrade file.
struct RecordLayout {
    /// Bytes per section; 0 copies the image whole, with no section records.
    std::uint64_t sectionSize = 0;
    /// Whether each section record carries the mark AA AA and its 16-bit index.
    bool sectionMarks = false;
    ByteOrder order = ByteOrder::Little;
};

/// The section size the builder cuts at for the `section` option: 0 (whole file) for 0 or less,
/// and never more than one read returns.
constexpr std::uint64_t sectionSizeFor(std::int64_t section) {
    return section > 0 ? std::min(static_cast<std::uint64_t>(section), largestSection) : 0;
}

/// Bytes that follow each section's data: mark and index when on, then the check value.
constexpr std::uint64_t trailerSize(const RecordLayout& layout) {
    return layout.sectionMarks ? 8 : 4;
}

/// Sections a regular image of `imageSize` bytes is cut into (none in whole-file mode).
constexpr std::uint64_t sectionCount(std::uint64_t imageSize, const RecordLayout& layout) {
    if (layout.sectionSize == 0) return 0;
    return imageSize / layout.sectionSize + (imageSize % layout.sectionSize != 0 ? 1 : 0);
}

/// The index a section record carries: its number modulo 65,536.
constexpr std::uint16_t sectionIndex(std::uint64_t sectionNumber) {
    return static_cast<std::uint16_t>(sectionNumber & 0xFFFFu);
}

}  // namespace lorvantele::record

#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "record/byte_order.h"

namespace lorvantele::record {

/// One read returns at most 2^30 bytes, so no section is ever larger.
constexpr std::uint64_t largestSection = std::uint64_t{1} << 30;

/// The two bytes that open a section record's trailer when marks are on, in either byte order.
constexpr std::array<std::byte, 2> sectionMark{std::byte{0xAA}, std::byte{0xAA}};
/// The trailer of a first section record with marks starts with the mark and index 0.
constexpr std::array<std::byte, 4> firstMarkAndIndex{sectionMark[0], sectionMark[1], std::byte{0}, std::byte{0}};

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

/// Bytes one whole section's record takes: its data and its trailer.
constexpr std::uint64_t sectionRecordSize(const RecordLayout& layout) {
    return layout.sectionSize + trailerSize(layout);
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

/// Bytes the records of an image of `imageSize` bytes take: the data and every trailer.
constexpr std::uint64_t recordedSize(std::uint64_t imageSize, const RecordLayout& layout) {
    return imageSize + sectionCount(imageSize, layout) * trailerSize(layout);
}

/// The image bytes to lay out for the records to reach byte `recordedBytes`: the data up to
/// there or, where that falls at or within a trailer, the whole section the trailer closes (the
/// records then run past it by less than a trailer, or by a whole one at its start).
constexpr std::uint64_t imageBytesReaching(std::uint64_t recordedBytes, const RecordLayout& layout) {
    if (layout.sectionSize == 0) return recordedBytes;
    const std::uint64_t record = sectionRecordSize(layout);
    const std::uint64_t rest = recordedBytes % record;
    return recordedBytes / record * layout.sectionSize + std::min(rest, layout.sectionSize);
}

/// Section records that start before byte `offset` of the records.
constexpr std::uint64_t recordsStartingBefore(std::uint64_t offset, const RecordLayout& layout) {
    if (layout.sectionSize == 0) return 0;
    const std::uint64_t record = sectionRecordSize(layout);
    return offset / record + (offset % record != 0 ? 1 : 0);
}

/// The image size whose records take exactly `recordedBytes` bytes, if one does: the size of an
/// upgrade file less its whole value tells the image inside. Sections take S + trailer bytes
/// each except the last, which holds 1 to S bytes of data, so at most one image size fits.
constexpr std::optional<std::uint64_t> imageSizeFor(std::uint64_t recordedBytes, const RecordLayout& layout) {
    if (layout.sectionSize == 0 || recordedBytes == 0) return recordedBytes;
    const std::uint64_t record = sectionRecordSize(layout);
    const std::uint64_t records = recordedBytes / record + (recordedBytes % record != 0 ? 1 : 0);
    const std::uint64_t lastRecord = recordedBytes - (records - 1) * record;
    if (lastRecord <= trailerSize(layout)) return std::nullopt;  // a record with no data
    return recordedBytes - records * trailerSize(layout);
}

}  // namespace lorvantele::record

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "checksum/checksum.h"
#include "record/layout.h"
#include "upgrade/record_pieces.h"

namespace lorvantele::upgrade {

/// How far the copy got: the bytes read and the check values computed so far. Once the input
/// ended, `wholeValue` is the whole image's check value.
struct CopyProgress {
    std::uint64_t bytesRead = 0;
    std::uint32_t wholeValue = 0;
    /// Check values computed: one per finished section, and the whole image's once the input
    /// ended. Under an unknown type each of them stands for one note on standard error.
    std::uint64_t checkValues = 0;
};

/// Cuts the image's bytes, fed in order in pieces of any size, into section records: each
/// section's data, then its trailer (mark and index if on, and its check value). Sections run
/// across the pieces fed, so they do not depend on how the input was read. Also joins the
/// whole image's check value from the sections' values.
class RecordCutter {
public:
    /// Starts at section `firstSection` of the image: cutters that each start at a section
    /// boundary of their own lay out runs of records side by side.
    RecordCutter(const record::RecordLayout& layout, checksum::ChecksumType type, std::uint64_t firstSection = 0);

    /// The most bytes to feed at once so that everything `add` (and `finish` after it) stages
    /// fits `stagingSize` bytes: short sections are staged whole, with their trailers. Needs
    /// `stagingSize` of at least 16 KiB.
    std::size_t readSize(std::size_t bufferSize, std::size_t stagingSize) const;

    /// Checks `data` and lays it out into `pieces`, with the trailers of the sections that end in it.
    void add(std::span<const std::byte> data, RecordPieces& pieces);

    /// At the end of the input: the trailer of a last, shorter section, and the whole value.
    void finish(RecordPieces& pieces);

    const CopyProgress& progress() const { return progress_; }

private:
    void finishSection(RecordPieces& pieces);

    record::RecordLayout layout_;
    checksum::ChecksumType type_;
    bool sectioned_;
    std::uint64_t sectionSize_;
    checksum::ChecksumJoin fullSectionJoin_;
    std::uint64_t sectionFill_ = 0;
    std::uint32_t sectionValue_ = 0;
    std::uint32_t sectionIndex_ = 0;
    std::array<std::byte, 4> valueBytes_{};
    std::array<std::byte, 2> indexBytes_{};
    CopyProgress progress_;
};

}  // namespace lorvantele::upgrade

#include "upgrade/record_cutter.h"

#include <algorithm>
#include <limits>

namespace lorvantele::upgrade {

using namespace checksum;
using record::encode16;
using record::encode32;

RecordCutter::RecordCutter(const record::RecordLayout& layout, ChecksumType type, std::uint64_t firstSection)
    : layout_(layout),
      type_(type),
      sectioned_(layout.sectionSize > 0),
      sectionSize_(sectioned_ ? layout.sectionSize : std::numeric_limits<std::uint64_t>::max()),
      fullSectionJoin_(checksumJoinFor(type, sectionSize_)),
      sectionIndex_(static_cast<std::uint32_t>(firstSection)) {}

std::size_t RecordCutter::readSize(std::size_t bufferSize, std::size_t stagingSize) const {
    constexpr std::size_t trailer = RecordPieces::longestTrailer;
    constexpr std::size_t direct = RecordPieces::directPieceSize;
    if (sectionSize_ >= direct) {
        // Full sections go out straight from the buffer; only a short head and tail of the
        // read and one trailer per section ending in it (at most one per 4 KiB, and one more)
        // are staged.
        const std::size_t trailers = (stagingSize - 2 * (direct - 1)) / trailer - 1;
        return std::min(bufferSize, trailers * direct);
    }
    // Everything is staged: k whole sections' worth of bytes end at most k sections, so k
    // sections and k trailers fit, and the trailer of a last section staged at the end too.
    const auto section = static_cast<std::size_t>(sectionSize_);
    const std::size_t sections = (stagingSize - trailer) / (section + trailer);
    return std::min(bufferSize, sections * section);
}

void RecordCutter::finishSection(RecordPieces& pieces) {
    ++progress_.checkValues;
    progress_.wholeValue =
        sectionFill_ == sectionSize_
            ? checksumCombine(fullSectionJoin_, progress_.wholeValue, sectionValue_)
            : checksumCombine(checksumJoinFor(type_, sectionFill_), progress_.wholeValue, sectionValue_);
    // Staging copies the trailer's bytes at once, so these arrays are free again afterwards.
    valueBytes_ = encode32(sectionValue_, layout_.order);
    if (layout_.sectionMarks) {
        indexBytes_ = encode16(static_cast<std::uint16_t>(sectionIndex_), layout_.order);
        pieces.addTrailer(record::sectionMark, indexBytes_, valueBytes_);
    } else {
        pieces.addTrailer({}, {}, valueBytes_);
    }
    ++sectionIndex_;
    sectionFill_ = 0;
    sectionValue_ = 0;
}

void RecordCutter::add(std::span<const std::byte> data, RecordPieces& pieces) {
    progress_.bytesRead += data.size();
    while (!data.empty()) {
        const std::uint64_t room = sectionSize_ - sectionFill_;
        const auto piece = data.first(room < data.size() ? static_cast<std::size_t>(room) : data.size());
        sectionValue_ = checksumUpdate(type_, sectionValue_, piece);
        pieces.addData(piece);
        sectionFill_ += piece.size();
        data = data.subspan(piece.size());
        if (sectionFill_ == sectionSize_) finishSection(pieces);
    }
}

void RecordCutter::finish(RecordPieces& pieces) {
    if (sectioned_ && sectionFill_ > 0) finishSection(pieces);
    if (!sectioned_) progress_.wholeValue = sectionValue_;
    ++progress_.checkValues;  // the whole image's
}

}  // namespace lorvantele::upgrade

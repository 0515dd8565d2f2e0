/*
 * Follows the records of one range as their bytes arrive in pieces and tests each trailer in both
 * byte orders side by side, so that one pass serves both. Feeding moves through section data,
 * trailer, whole value and what lies after the records. A section's check value grows in
 * sectionValue_ from piece to piece, is compared with the trailer, then is joined into the range's
 * value. An order is dropped at its first problem. Bytes must come consecutively from rangeOffset
 * on, and finish comes after the last of them, to turn records that stop midway into a problem.
 */
#include "check/range_check.h"

#include <algorithm>
#include <cstring>

#include "checksum/crc32.h"
#include "record/byte_order.h"
#include "record/layout.h"

namespace lorvantele::check {

using record::ByteOrder;

// The image bytes before the range and the trailers between them: with 100-byte sections and
// 8-byte trailers, begin 200 gives 216.
std::uint64_t rangeOffset(const StatedLayout& stated, const ImageRange& range) {
    return record::recordedSize(range.begin, stated.layout.records);
}

std::uint64_t rangeBytes(const StatedLayout& stated, const ImageRange& range) {
    return record::recordedSize(range.end, stated.layout.records) - rangeOffset(stated, range);
}

RangeCheck::RangeCheck(const StatedLayout& stated, checksum::ChecksumType type, const ImageRange& range,
                       bool fingerprint, Sink sink)
    : stated_(stated),
      type_(type),
      // Sections are joined many times over: their join is prepared once (there are none in a
      // whole file).
      fullSectionJoin_(stated.layout.records.sectionSize > 0
                           ? checksum::checksumJoinFor(type, stated.layout.records.sectionSize)
                           : checksum::ChecksumJoin{}),
      fingerprint_(fingerprint),
      sink_(std::move(sink)) {
    result_.range = range;
    const std::uint64_t size = stated.layout.records.sectionSize;
    section_ = size == 0 ? 0 : range.begin / size;
    imageOffset_ = range.begin;
    // Counted from the start of the file, not of the range, so that offsets in problems need no
    // shifting later.
    result_.fileEnd = rangeOffset(stated, range);
    // An empty range has no section and so no trailer to wait for; a last one may still have a
    // whole value to collect.
    if (range.begin == range.end) {
        endRecords();
    } else {
        startSection();
    }
}

// A problem is never cleared, and failOrder is called just for living slots, so the first problem
// of an order is the one kept.
bool RangeCheck::alive(std::size_t slot) const {
    return (stated_.orders & (slot == 0 ? littleOrder : bigOrder)) && !result_.byOrder[slot].problem;
}

bool RangeCheck::done() const {
    if (result_.extraBytes) return true;
    if (!alive(0) && !alive(1)) return true;
    // A last range is not done after its records: one more byte would still set extraBytes.
    return phase_ == Phase::After && !result_.range.last;
}

std::size_t RangeCheck::trailerLength() const {
    return static_cast<std::size_t>(record::trailerSize(stated_.layout.records));
}

void RangeCheck::startSection() {
    const std::uint64_t left = result_.range.end - imageOffset_;
    const std::uint64_t size = stated_.layout.records.sectionSize;
    dataLeft_ = size == 0 ? left : std::min(size, left);
    // Kept beside dataLeft_, which counts down to 0, because the join needs the length. With
    // 100-byte sections and a range ending at 250, the section at 200 gets 50.
    sectionLength_ = dataLeft_;
    sectionValue_ = 0;
    phase_ = Phase::Data;
}

void RangeCheck::failOrder(std::size_t slot, Problem::Kind kind, std::uint64_t offset, std::string expected,
                           std::string found) {
    Problem problem{kind, std::nullopt, offset, std::move(expected), std::move(found)};
    // Reads phase_ and section_ as they stand, so a caller must report before it moves on to the
    // next section.
    if (stated_.layout.records.sectionSize > 0 && (phase_ == Phase::Data || phase_ == Phase::Trailer)) {
        problem.section = section_;
    }
    result_.byOrder[slot].problem = std::move(problem);
}

std::uint32_t PieceValues::value(checksum::ChecksumType type, std::uint64_t at, std::uint32_t start,
                                 std::span<const std::byte> piece, std::size_t& next) {
    // The first check fed appends, and later ones walk the same entries with their own `next`.
    // Where an entry is for another piece, `next` stays put, so that a later piece can still meet
    // it, and the value is taken without being kept.
    if (next < entries_.size()) {
        const Entry& entry = entries_[next];
        // The start belongs to the match: the same bytes continued from another value give another
        // result.
        if (entry.at == at && entry.size == piece.size() && entry.type == type && entry.start == start) {
            ++next;
            return entry.value;
        }
        return checksum::checksumUpdate(type, start, piece);
    }
    const std::uint32_t value = checksum::checksumUpdate(type, start, piece);
    entries_.push_back({at, piece.size(), type, start, value});
    ++next;
    return value;
}

void RangeCheck::takeWholeSections(std::span<const std::byte>& bytes, PieceValues* shared, std::size_t& nextShared) {
    const std::uint64_t size = stated_.layout.records.sectionSize;
    // The sink and the CRC need the data itself, which this shortcut does not hand on.
    if (size == 0 || sink_ || fingerprint_) return;
    const bool marks = stated_.layout.records.sectionMarks;
    const std::size_t trailer = trailerLength();
    const std::size_t valueAt = marks ? 4 : 0;
    const auto step = static_cast<std::size_t>(size) + trailer;
    // A section that is not the range's last, from its start, with its trailer in the bytes.
    while (dataLeft_ == size && sectionLength_ == size && imageOffset_ + size < result_.range.end &&
           bytes.size() >= step) {
        const auto data = bytes.first(static_cast<std::size_t>(size));
        const std::uint32_t value = shared ? shared->value(type_, result_.fileEnd, 0, data, nextShared)
                                           : checksum::checksumUpdate(type_, 0, data);
        const std::span<const std::byte> record = bytes.subspan(static_cast<std::size_t>(size), trailer);
        const std::uint16_t index = record::sectionIndex(section_);
        bool checks = !marks || (record[0] == record::sectionMark[0] && record[1] == record::sectionMark[1]);
        // Nothing in the state has changed yet. If even one living order fails, the section is
        // left whole to feed, whose checkTrailer finds out which order failed and where.
        for (std::size_t slot = 0; slot < 2 && checks; ++slot) {
            if (!alive(slot)) continue;
            const ByteOrder order = slot == 0 ? ByteOrder::Little : ByteOrder::Big;
            checks = (!marks || record::decode16(record.subspan<2, 2>(), order) == index) &&
                     record::decode32(record.subspan(valueAt).first<4>(), order) == value;
        }
        if (!checks) return;
        for (std::size_t slot = 0; slot < 2; ++slot) {
            if (alive(slot)) ++result_.byOrder[slot].matched;
        }
        // The join is prepared for a second part of exactly sectionSize bytes, which the loop
        // condition ensures.
        result_.value = checksum::checksumCombine(fullSectionJoin_, result_.value, value);
        result_.fileEnd += step;
        imageOffset_ += size;
        ++section_;
        bytes = bytes.subspan(step);
        startSection();
    }
}

// What is unfinished stays in members between calls, so a piece may end anywhere, even inside a
// trailer. Every pass of the loop takes at least one byte or returns.
Status RangeCheck::feed(std::span<const std::byte> bytes, PieceValues* shared) {
    std::size_t nextShared = 0;
    while (!bytes.empty() && !done()) {
        switch (phase_) {
            case Phase::Data: {
                takeWholeSections(bytes, shared, nextShared);
                if (bytes.empty()) break;
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, bytes.size()));
                const auto piece = bytes.first(take);
                // fileEnd is still the offset of the piece's first byte here, which is what the
                // shared values are matched by; it moves on further down.
                sectionValue_ = shared ? shared->value(type_, result_.fileEnd, sectionValue_, piece, nextShared)
                                       : checksum::checksumUpdate(type_, sectionValue_, piece);
                // Runs over image bytes alone, without trailers, whichever checksum type the
                // records use.
                if (fingerprint_) result_.crc = checksum::crc32Update(result_.crc, piece.data(), piece.size());
                if (sink_) {
                    if (Status taken = sink_(piece); !taken.ok()) return taken;
                }
                result_.fileEnd += take;
                imageOffset_ += take;
                dataLeft_ -= take;
                bytes = bytes.subspan(take);
                if (dataLeft_ == 0) endData();
                break;
            }
            case Phase::Trailer: {
                // A trailer may be split between calls: 3 bytes now and 5 in the next are put
                // together before anything is compared.
                const std::size_t take = std::min(trailerLength() - trailerFill_, bytes.size());
                std::memcpy(trailer_.data() + trailerFill_, bytes.data(), take);
                trailerFill_ += take;
                result_.fileEnd += take;
                bytes = bytes.subspan(take);
                if (trailerFill_ == trailerLength()) checkTrailer();
                break;
            }
            case Phase::Whole: {
                // The bytes are just collected here; a short count stays visible in wholeFill.
                const std::size_t take = std::min(4 - result_.wholeFill, bytes.size());
                std::memcpy(result_.wholeBytes.data() + result_.wholeFill, bytes.data(), take);
                result_.wholeFill += take;
                result_.fileEnd += take;
                bytes = bytes.subspan(take);
                if (result_.wholeFill == 4) phase_ = Phase::After;
                break;
            }
            case Phase::After:
                // Only a last range reads past its records; one byte more says enough.
                result_.extraBytes = true;
                result_.fileEnd += 1;
                return {};
        }
    }
    return {};
}

void RangeCheck::endData() {
    trailerFill_ = 0;
    trailerStart_ = result_.fileEnd;
    if (stated_.layout.records.sectionSize > 0) {
        phase_ = Phase::Trailer;
        return;
    }
    // Without sections the data is one run summed from 0, so its value is already the range's.
    result_.value = sectionValue_;
    endRecords();
}

void RangeCheck::checkTrailer() {
    const std::span<const std::byte> trailer(trailer_.data(), trailerFill_);
    const bool marks = stated_.layout.records.sectionMarks;
    // The mark reads the same in either order, so a wrong one fails both; index and value are
    // decoded per order. Index 1 is 01 00 in little and 00 01 in big.
    const bool markWrong = marks && (trailer[0] != record::sectionMark[0] || trailer[1] != record::sectionMark[1]);
    const std::size_t valueAt = marks ? 4 : 0;
    const std::uint16_t index = record::sectionIndex(section_);
    for (const ByteOrder order : bothOrders) {
        const std::size_t slot = orderSlot(order);
        if (!alive(slot)) continue;
        if (markWrong) {
            failOrder(slot, Problem::Kind::WrongMark, trailerStart_, "aaaa", hexBytes(trailer.first(2)));
            continue;
        }
        if (marks && record::decode16(trailer.subspan<2, 2>(), order) != index) {
            // The offset points at the field itself: for a trailer at 100 with marks, the index is
            // at 102 and the value at 104.
            failOrder(slot, Problem::Kind::WrongIndex, trailerStart_ + 2, hexBytes(record::encode16(index, order)),
                      hexBytes(trailer.subspan(2, 2)));
            continue;
        }
        const std::span<const std::byte, 4> value = trailer.subspan(valueAt).first<4>();
        if (record::decode32(value, order) != sectionValue_) {
            failOrder(slot, Problem::Kind::WrongCheckValue, trailerStart_ + valueAt,
                      hexBytes(record::encode32(sectionValue_, order)), hexBytes(value));
            continue;
        }
        ++result_.byOrder[slot].matched;
    }
    // The join of a full section is prepared once; a short one (the last) is joined once.
    const bool full = sectionLength_ == stated_.layout.records.sectionSize && sectionLength_ > 0;
    // Joins the value computed from the data, not the one stored in the trailer.
    result_.value = full ? checksum::checksumCombine(fullSectionJoin_, result_.value, sectionValue_)
                         : checksum::checksumCombineOnce(type_, result_.value, sectionValue_, sectionLength_);
    ++section_;
    if (imageOffset_ < result_.range.end) {
        startSection();
    } else {
        endRecords();
    }
}

void RangeCheck::endRecords() {
    // A range before the last goes straight to After, which makes it done.
    phase_ = stated_.layout.wholeValue && result_.range.last ? Phase::Whole : Phase::After;
    result_.wholeOffset = result_.fileEnd;
}

void RangeCheck::finish(bool endOfFile) {
    result_.reachedEnd = endOfFile;
    // In Whole or After the records are complete, so missing bytes of the whole value are no
    // problem here.
    if (done() || phase_ == Phase::Whole || phase_ == Phase::After) return;
    // The records end early. The bytes of a trailer that made it must still match.
    const std::uint64_t end = record::recordedSize(stated_.imageSize, stated_.layout.records) +
                              (stated_.layout.wholeValue ? 4 : 0);
    // The expected end is that of the whole file, not of the range: a 250-byte image in 100-byte
    // sections with 8-byte trailers ends at 274, or 278 with a whole value.
    for (const ByteOrder order : bothOrders) {
        const std::size_t slot = orderSlot(order);
        if (!alive(slot)) continue;
        if (phase_ == Phase::Trailer && trailerFill_ > 0) {
            // Builds the full trailer this order would have, then compares as many bytes as
            // arrived: with marks and 5 bytes, the mark, the index and the first byte of the
            // value.
            std::array<std::byte, 8> expected{};
            std::size_t at = 0;
            if (stated_.layout.records.sectionMarks) {
                const auto index = record::encode16(record::sectionIndex(section_), order);
                expected = {record::sectionMark[0], record::sectionMark[1], index[0], index[1]};
                at = 4;
            }
            const auto value = record::encode32(sectionValue_, order);
            std::copy(value.begin(), value.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
            if (!std::equal(trailer_.begin(), trailer_.begin() + static_cast<std::ptrdiff_t>(trailerFill_),
                            expected.begin())) {
                // One kind stands for a difference in any field of a partial trailer, and the
                // order gets no CutShort besides.
                failOrder(slot, Problem::Kind::WrongCheckValue, trailerStart_,
                          hexBytes(std::span(expected.data(), trailerFill_)),
                          hexBytes(std::span(trailer_.data(), trailerFill_)));
                continue;
            }
            result_.byOrder[slot].endedInsideTrailer = true;
        }
        // A short section before a missing trailer could be any bytes that follow the last record.
        result_.byOrder[slot].endedAtTrailer = phase_ == Phase::Trailer && trailerFill_ == 0 &&
                                               sectionLength_ == stated_.layout.records.sectionSize;
        // The flags set above stay beside this problem, so a cut at or inside a matching trailer
        // can be told from one in the data.
        failOrder(slot, Problem::Kind::CutShort, result_.fileEnd, std::to_string(end) + " bytes",
                  std::to_string(result_.fileEnd) + " bytes");
    }
}

}  // namespace lorvantele::check

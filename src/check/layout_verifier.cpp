/*
 * Checks the bytes of a file against one stated layout as a state machine: section data, then its
 * trailer, repeated to the end of the slice, then the whole value and the tag. Bytes pushed in
 * through feed move the phase forward, and finish must follow the last of them, since only it can
 * tell a complete file from a short one. Each number read narrows the set of byte orders still
 * possible, and the first problem found stops the check. The same machine can run over separate
 * slices of the image, whose running values are then joined in order and the whole value and tag
 * checked once on the result.
 */
#include "check/layout_verifier.h"

#include <algorithm>
#include <cstring>

#include "checksum/crc32.h"
#include "record/byte_order.h"
#include "record/names.h"

namespace lorvantele::check {
namespace {

using record::ByteOrder;

constexpr OrderSet bitOf(ByteOrder order) { return order == ByteOrder::Little ? littleOrder : bigOrder; }

// The orders of `orders` in which `bytes` hold `value`.
OrderSet ordersHolding(OrderSet orders, std::span<const std::byte, 4> bytes, std::uint32_t value) {
    OrderSet holding = 0;
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        // Both orders stay when the four bytes read the same either way, so a later number may
        // have to settle it.
        if ((orders & bitOf(order)) && record::decode32(bytes, order) == value) holding |= bitOf(order);
    }
    return holding;
}

}  // namespace

record::ByteOrder firstOrder(OrderSet orders) {
    // An empty set gives little, so a caller that needs an order to spell a number in still gets
    // one.
    return (orders & littleOrder) || orders == 0 ? ByteOrder::Little : ByteOrder::Big;
}

std::string hexBytes(std::span<const std::byte> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::byte b : bytes) {
        const auto v = std::to_integer<unsigned>(b);
        // High half first: a byte of 0xA5 gives 'a' (10), then '5'.
        text += digits[v >> 4];
        text += digits[v & 0xF];
    }
    return text;
}

// The first phase is set here, before any byte is fed. An empty image has no data to wait for, so
// it goes straight to what follows the records; with no whole value in the layout, even the tag is
// checked, and can fail, during construction.
LayoutVerifier::LayoutVerifier(const UpgradeLayout& layout, OrderSet orders, checksum::ChecksumType type,
                               std::uint64_t imageSize, std::string tag)
    : layout_(layout),
      orders_(orders),
      type_(type),
      imageSize_(imageSize),
      tag_(std::move(tag)),
      slice_{0, imageSize, true},
      fullSectionJoin_(checksum::checksumJoinFor(type, layout.records.sectionSize)) {
    if (imageSize_ == 0) {
        endData();
    } else {
        startSection();
    }
}

LayoutVerifier::LayoutVerifier(const UpgradeLayout& layout, OrderSet orders, checksum::ChecksumType type,
                               std::uint64_t imageSize, const ImageSlice& slice)
    : layout_(layout),
      orders_(orders),
      type_(type),
      imageSize_(imageSize),
      slice_(slice),
      sliced_(true),
      fullSectionJoin_(checksum::checksumJoinFor(type, layout.records.sectionSize)) {
    const std::uint64_t size = layout.records.sectionSize;
    // Section numbers count from the start of the image, so the indexes in this slice's trailers
    // and the sections named in problems come out as in a check of the whole file. Size 0 means no
    // sections and must not be divided by.
    section_ = size == 0 ? 0 : slice.begin / size;
    imageOffset_ = slice.begin;
    // Counted in file bytes, with the trailers of earlier sections included, so problem offsets
    // need no shifting after a merge.
    offset_ = record::recordedSize(slice.begin, layout.records);
    sliceStart_ = offset_;
    if (slice.begin == slice.end) {
        endSlice();
    } else {
        startSection();
    }
}

std::uint64_t LayoutVerifier::sliceBytes() const {
    return record::recordedSize(slice_.end, layout_.records) - sliceStart_;
}

// Cuts fall on multiples of the section size, so no record is shared by two slices; without
// sections the unit is one byte and a cut may fall anywhere. The last slice takes the rest. With
// 1050 image bytes, sections of 100 and a count of 4 there are 10 units, and the slices end at
// 200, 500, 700 and 1050. With fewer units than slices, some slices are empty.
std::vector<LayoutVerifier> LayoutVerifier::split(std::size_t count) const {
    const std::uint64_t unit = std::max<std::uint64_t>(layout_.records.sectionSize, 1);
    const std::uint64_t units = imageSize_ / unit;
    std::vector<LayoutVerifier> slices;
    std::uint64_t begin = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::uint64_t end = i == count ? imageSize_ : units * i / count * unit;
        LayoutVerifier slice(layout_, orders_, type_, imageSize_, ImageSlice{begin, end, i == count});
        slice.fingerprint_ = fingerprint_;
        slices.push_back(std::move(slice));
        begin = end;
    }
    return slices;
}

// The slices must be in image order and each already finished; the first is changed in place and
// holds the outcome. True means that the outcome is settled, be it a fit or a problem, and false
// only that no byte order is common to the slices.
bool LayoutVerifier::mergeSlices(std::span<LayoutVerifier> slices, const std::string& tag) {
    LayoutVerifier& merged = slices.front();
    const ImageSlice whole{0, merged.imageSize_, true};
    for (std::size_t i = 1; i < slices.size(); ++i) {
        const LayoutVerifier& next = slices[i];
        // Going in image order makes the earliest problem in the file the one reported, whatever
        // later slices found.
        if (merged.problem_ || merged.stopped_) return true;
        merged.matchedValues_ += next.matchedValues_;
        if (next.problem_ || next.stopped_) {
            merged.problem_ = next.problem_;
            merged.stopped_ = next.stopped_;
            return true;
        }
        // If one slice holds only in little (1) and the next only in big (2), 1 & 2 leaves 0
        // although neither has a problem of its own.
        merged.orders_ &= next.orders_;
        if (merged.orders_ == 0) return false;
        // Joining needs the length of the right-hand part, so the next slice's size is used, not
        // the size merged so far.
        const auto join = checksum::checksumJoinFor(merged.type_, next.slice_.end - next.slice_.begin);
        merged.wholeValue_ = checksum::checksumCombine(join, merged.wholeValue_, next.wholeValue_);
        const auto crcJoin = checksum::checksumJoinFor(checksum::ChecksumType::Crc32, next.slice_.end - next.slice_.begin);
        merged.imageCrc_ = checksum::checksumCombine(crcJoin, merged.imageCrc_, next.imageCrc_);
        merged.offset_ = next.offset_;
        merged.section_ = next.section_;
        merged.finished_ = next.finished_;
        merged.wholeBytes_ = next.wholeBytes_;
        merged.wholeOffset_ = next.wholeOffset_;
    }
    if (merged.problem_ || merged.stopped_ || !merged.finished_) return true;
    merged.slice_ = whole;
    // Must be cleared before the calls below: while it is set, checkWhole only stores the bytes
    // and endLayout skips the tag.
    merged.sliced_ = false;
    merged.tag_ = tag;
    if (merged.layout_.wholeValue) {
        // The last slice kept the four bytes it read; putting them back as a filled trailer lets
        // checkWhole compare them with the joined value and report their true file offset.
        merged.trailer_ = {merged.wholeBytes_[0], merged.wholeBytes_[1], merged.wholeBytes_[2], merged.wholeBytes_[3]};
        merged.trailerStart_ = merged.wholeOffset_;
        merged.phase_ = Phase::Whole;
        merged.checkWhole();
    } else {
        merged.endLayout();
    }
    return true;
}

std::uint64_t LayoutVerifier::sectionCount() const { return record::sectionCount(imageSize_, layout_.records); }

std::uint32_t LayoutVerifier::imageFingerprint() const {
    // Under crc32 the whole value already is the image's CRC-32. For other types imageCrc_ stays 0
    // unless fingerprintImage was called before the first bytes were fed.
    return type_ == checksum::ChecksumType::Crc32 ? wholeValue_ : imageCrc_;
}

// Needs image bytes left in the slice. The last section may be short: with 1050 bytes and sections
// of 100, section 10 gets 50. Without sections the whole slice is one run of data.
void LayoutVerifier::startSection() {
    const std::uint64_t left = slice_.end - imageOffset_;
    const std::uint64_t size = layout_.records.sectionSize;
    dataLeft_ = size == 0 ? left : std::min(size, left);
    sectionLength_ = dataLeft_;
    sectionValue_ = 0;
    phase_ = Phase::Data;
}

void LayoutVerifier::fail(Problem::Kind kind, std::uint64_t offset, std::string expected, std::string found) {
    Problem problem{kind, std::nullopt, offset, std::move(expected), std::move(found)};
    // The phase decides whether a section is named, so callers must fail before moving on to the
    // next phase. Problems with the whole value, the tag or extra bytes carry no section.
    if (layout_.records.sectionSize > 0 && (phase_ == Phase::Data || phase_ == Phase::Trailer)) {
        problem.section = section_;
    }
    problem_ = std::move(problem);
}

// A piece may end anywhere: dataLeft_ and trailerFill_ carry the position over to the next call,
// and one piece may also span several records.
void LayoutVerifier::feed(std::span<const std::byte> bytes) {
    while (!bytes.empty() && !done()) {
        switch (phase_) {
            case Phase::Data: {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, bytes.size()));
                const auto piece = bytes.first(take);
                sectionValue_ = checksum::checksumUpdate(type_, sectionValue_, piece);
                if (fingerprint_) imageCrc_ = checksum::crc32Update(imageCrc_, piece.data(), piece.size());
                // The sink gets the data before its section's check value has been read, so it may
                // already hold bytes of a section that then fails.
                if (sink_ && !sink_(piece)) {
                    stopped_ = true;
                    return;
                }
                offset_ += take;
                imageOffset_ += take;
                dataLeft_ -= take;
                bytes = bytes.subspan(take);
                if (dataLeft_ == 0) endData();
                break;
            }
            case Phase::Trailer:
            case Phase::Whole: {
                const std::size_t need =
                    (phase_ == Phase::Whole ? 4 : static_cast<std::size_t>(record::trailerSize(layout_.records))) -
                    trailerFill_;
                const std::size_t take = std::min(need, bytes.size());
                std::memcpy(trailer_.data() + trailerFill_, bytes.data(), take);
                trailerFill_ += take;
                offset_ += take;
                bytes = bytes.subspan(take);
                // The check runs as soon as the last byte is in, and it sets the next phase or a
                // problem, so the loop does not come back here with nothing needed.
                if (take == need) phase_ == Phase::Whole ? checkWhole() : checkTrailer();
                break;
            }
            case Phase::Done:
                // Reaching Done does not make done() true, which is what lets a byte beyond the
                // layout be noticed here. A slice before the last must therefore be fed no more
                // than sliceBytes().
                fail(Problem::Kind::ExtraBytes, offset_, "end of file", "more bytes");
                break;
        }
    }
}

// Reached once after a section's data and, for the last section, again after its trailer.
// checkTrailer sets sectionLength_ to 0 for that second call, which sends it past the trailer
// branch; an empty image takes the same way.
void LayoutVerifier::endData() {
    trailerFill_ = 0;
    trailerStart_ = offset_;
    if (layout_.records.sectionSize > 0 && sectionLength_ > 0) {
        phase_ = Phase::Trailer;
        return;
    }
    // Without sections the one running value covers all the data, and there is nothing to join.
    if (layout_.records.sectionSize == 0) wholeValue_ = sectionValue_;
    endSlice();
}

// Fields are checked in file order, so the first wrong one is reported at its own offset: the mark
// at 0, the index at 2, the value at 4, or at 0 without marks.
void LayoutVerifier::checkTrailer() {
    const std::span<const std::byte> trailer(trailer_.data(), trailerFill_);
    std::size_t valueAt = 0;
    if (layout_.records.sectionMarks) {
        if (trailer[0] != record::sectionMark[0] || trailer[1] != record::sectionMark[1]) {
            fail(Problem::Kind::WrongMark, trailerStart_, "aaaa", hexBytes(trailer.first(2)));
            return;
        }
        const std::uint16_t index = record::sectionIndex(section_);
        OrderSet holding = 0;
        for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
            if ((orders_ & bitOf(order)) && record::decode16(trailer.subspan<2, 2>(), order) == index) {
                holding |= bitOf(order);
            }
        }
        if (holding == 0) {
            fail(Problem::Kind::WrongIndex, trailerStart_ + 2, hexBytes(record::encode16(index, firstOrder(orders_))),
                 hexBytes(trailer.subspan(2, 2)));
            return;
        }
        // Narrowed before the check value is read, so index and value must hold in the same order.
        // An index with two equal bytes keeps both orders.
        orders_ = holding;
        valueAt = 4;
    }
    const std::span<const std::byte, 4> value = trailer.subspan(valueAt).first<4>();
    const OrderSet holding = ordersHolding(orders_, value, sectionValue_);
    if (holding == 0) {
        fail(Problem::Kind::WrongCheckValue, trailerStart_ + valueAt,
             hexBytes(record::encode32(sectionValue_, firstOrder(orders_))), hexBytes(value));
        return;
    }
    orders_ = holding;
    ++matchedValues_;
    const bool full = sectionLength_ == layout_.records.sectionSize;
    // The join for a full section is worked out once in the constructor and reused; only a shorter
    // last section needs one for its own length.
    wholeValue_ = checksum::checksumCombine(full ? fullSectionJoin_ : checksum::checksumJoinFor(type_, sectionLength_),
                                            wholeValue_, sectionValue_);
    ++section_;
    if (imageOffset_ < slice_.end) {
        startSection();
        return;
    }
    sectionLength_ = 0;
    endData();
}

// A slice before the last ends with its last record; the whole value comes after the last.
void LayoutVerifier::endSlice() {
    if (!slice_.last) {
        phase_ = Phase::Done;
        return;
    }
    if (layout_.wholeValue) {
        phase_ = Phase::Whole;
    } else {
        endLayout();
    }
}

void LayoutVerifier::checkWhole() {
    const std::span<const std::byte, 4> value(trailer_.data(), 4);
    if (sliced_) {
        // Only all the slices together know the whole value.
        std::copy(value.begin(), value.end(), wholeBytes_.begin());
        wholeOffset_ = trailerStart_;
        phase_ = Phase::Done;
        return;
    }
    const OrderSet holding = ordersHolding(orders_, value, wholeValue_);
    if (holding == 0) {
        fail(Problem::Kind::WrongWholeValue, trailerStart_, hexBytes(record::encode32(wholeValue_, firstOrder(orders_))),
             hexBytes(value));
        return;
    }
    orders_ = holding;
    ++matchedValues_;
    endLayout();
}

void LayoutVerifier::endLayout() {
    // The phase moves on first, so a wrong tag is told without a section.
    phase_ = Phase::Done;
    if (sliced_) return;
    if (tag_.empty()) return;
    OrderSet holding = 0;
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        if ((orders_ & bitOf(order)) && record::hexTag(wholeValue_, order) == tag_) holding |= bitOf(order);
    }
    if (holding == 0) {
        fail(Problem::Kind::WrongTag, offset_, record::hexTag(wholeValue_, firstOrder(orders_)), tag_);
        return;
    }
    orders_ = holding;
}

// To be called once, after the last feed. A problem or a stop already recorded stands, and ending
// in Done is the only way to fit.
void LayoutVerifier::finish() {
    if (done()) return;
    finished_ = true;
    if (phase_ == Phase::Done) return;
    // The bytes of a trailer or whole value that made it before the end must still match.
    if ((phase_ == Phase::Trailer || phase_ == Phase::Whole) && trailerFill_ > 0) {
        const bool whole = phase_ == Phase::Whole;
        std::array<std::byte, 8> expected{};
        std::size_t at = 0;
        if (!whole && layout_.records.sectionMarks) {
            const auto index = record::encode16(record::sectionIndex(section_), firstOrder(orders_));
            expected = {record::sectionMark[0], record::sectionMark[1], index[0], index[1]};
            at = 4;
        }
        const auto value = record::encode32(whole ? wholeValue_ : sectionValue_, firstOrder(orders_));
        std::copy(value.begin(), value.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
        // Only the bytes that arrived are compared: if 3 of 4 came and match, the file is cut
        // short inside the trailer; if one differs, the mismatch is the problem instead.
        if (!std::equal(trailer_.begin(), trailer_.begin() + static_cast<std::ptrdiff_t>(trailerFill_), expected.begin())) {
            const auto kind = whole ? Problem::Kind::WrongWholeValue : Problem::Kind::WrongCheckValue;
            fail(kind, trailerStart_, hexBytes(std::span(expected.data(), trailerFill_)),
                 hexBytes(std::span(trailer_.data(), trailerFill_)));
            return;
        }
        endedInsideTrailer_ = true;
    }
    // The expected end is that of the whole file, even when only a slice was checked.
    const std::uint64_t end = record::recordedSize(imageSize_, layout_.records) + (layout_.wholeValue ? 4 : 0);
    fail(Problem::Kind::CutShort, offset_, std::to_string(end) + " bytes", std::to_string(offset_) + " bytes");
}

}  // namespace lorvantele::check

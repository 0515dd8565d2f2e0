#include "check/layout_verdict.h"

#include <algorithm>
#include <tuple>

#include "record/byte_order.h"
#include "record/layout.h"
#include "record/names.h"

namespace lorvantele::check {
namespace {

using record::ByteOrder;
using Kind = Problem::Kind;

// What one order made of all the ranges, and of the whole value and tag after them.
struct OrderFold : OrderResult {
    bool tagMatched = false;
};

// How far an order got: where its problem lies, then how many values it matched; the end of
// the file is told after the tag, as a reader meets them.
auto progress(const OrderFold& fold) {
    const bool atEnd = fold.problem->kind == Kind::CutShort || fold.problem->kind == Kind::ExtraBytes;
    return std::make_tuple(fold.problem->offset, fold.matched, atEnd);
}

// The whole value and the image's CRC-32 joined from the ranges', and whether the file kept its
// size while they were read.
void joinRanges(LayoutVerdict& verdict, checksum::ChecksumType type, std::span<const RangeResult> ranges,
                std::uint64_t fileSize) {
    const RangeResult& last = ranges.back();
    std::uint32_t whole = 0;
    std::uint32_t crc = 0;
    for (const RangeResult& range : ranges) {
        const std::uint64_t size = range.range.end - range.range.begin;
        whole = checksum::checksumCombineOnce(type, whole, range.value, size);
        crc = checksum::crc32Combine(crc, range.crc, checksum::crc32ShiftOperand(size));
        // Only the last range may meet the end of the file.
        if (&range != &last && range.reachedEnd) verdict.fileChanged = true;
    }
    verdict.wholeValue = whole;
    verdict.imageCrc = crc;
    if ((last.reachedEnd && last.fileEnd != fileSize) || (last.extraBytes && last.fileEnd > fileSize)) {
        verdict.fileChanged = true;
    }
}

// The first problem of the records in one order, up to where the ranges went.
OrderFold foldRecords(std::span<const RangeResult> ranges, ByteOrder order) {
    OrderFold fold;
    for (const RangeResult& range : ranges) {
        const OrderResult& result = range.byOrder[orderSlot(order)];
        fold.matched += result.matched;
        if (result.problem) {
            fold.problem = result.problem;
            fold.endedInsideTrailer = result.endedInsideTrailer;
            fold.endedAtTrailer = result.endedAtTrailer;
            break;
        }
    }
    return fold;
}

// After records that all hold in `order`: the whole value, the tag and where the file ends.
void foldEnd(OrderFold& fold, const StatedLayout& stated, const LayoutVerdict& verdict, const RangeResult& last,
             ByteOrder order, const std::string& tag, std::uint64_t fileSize) {
    const std::uint64_t layoutEnd =
        record::recordedSize(stated.imageSize, stated.layout.records) + (stated.layout.wholeValue ? 4 : 0);
    const auto wholeBytes = record::encode32(verdict.wholeValue, order);
    if (stated.layout.wholeValue) {
        const auto fill = static_cast<std::ptrdiff_t>(last.wholeFill);
        if (!std::equal(last.wholeBytes.begin(), last.wholeBytes.begin() + fill, wholeBytes.begin())) {
            fold.problem = Problem{Kind::WrongWholeValue, std::nullopt, last.wholeOffset,
                                   hexBytes(std::span(wholeBytes).first(last.wholeFill)),
                                   hexBytes(std::span(last.wholeBytes).first(last.wholeFill))};
            return;
        }
        if (last.wholeFill == 4) ++fold.matched;
    }
    // Where the whole value is cut off, the tag still tells whether the image is all there.
    if (!tag.empty() && record::hexTag(verdict.wholeValue, order) != tag) {
        fold.problem = Problem{Kind::WrongTag, std::nullopt, last.wholeOffset + last.wholeFill,
                               record::hexTag(verdict.wholeValue, order), tag};
        return;
    }
    fold.tagMatched = !tag.empty();
    if (stated.layout.wholeValue && last.wholeFill < 4) {
        fold.endedInsideTrailer = last.wholeFill > 0;
        fold.endedAtTrailer = last.wholeFill == 0;
        Problem cut{Kind::CutShort, std::nullopt, last.fileEnd, std::to_string(layoutEnd) + " bytes",
                    std::to_string(last.fileEnd) + " bytes"};
        cut.wholeValueMissing = last.wholeFill == 0;
        fold.problem = cut;
        return;
    }
    if (last.extraBytes) {
        fold.problem = Problem{Kind::ExtraBytes, std::nullopt, layoutEnd, std::to_string(layoutEnd) + " bytes",
                               std::to_string(std::max(fileSize, last.fileEnd)) + " bytes"};
    }
}

// The orders that fit; where none does, the one that held longest, little where they tie, with
// its problem.
void tellOrders(LayoutVerdict& verdict, const std::array<OrderFold, 2>& folds, OrderSet stated, const std::string& tag) {
    for (const ByteOrder order : bothOrders) {
        if ((stated & orderBit(order)) && !folds[orderSlot(order)].problem) verdict.orders |= orderBit(order);
    }
    if (verdict.orders != 0) {
        verdict.fits = true;
        verdict.matched = folds[orderSlot(firstOrder(verdict.orders))].matched;
        verdict.tagMatched = !tag.empty();
        return;
    }
    std::optional<ByteOrder> told;
    for (const ByteOrder order : bothOrders) {
        if (!(stated & orderBit(order))) continue;
        if (!told || progress(folds[orderSlot(order)]) > progress(folds[orderSlot(*told)])) told = order;
    }
    if (!told) return;
    const OrderFold& fold = folds[orderSlot(*told)];
    verdict.orders = orderBit(*told);
    verdict.problem = fold.problem;
    verdict.matched = fold.matched;
    verdict.endedInsideTrailer = fold.endedInsideTrailer;
    verdict.endedAtTrailer = fold.endedAtTrailer;
    verdict.tagMatched = fold.tagMatched;
}

}  // namespace

LayoutVerdict foldRanges(const StatedLayout& stated, checksum::ChecksumType type, std::span<const RangeResult> ranges,
                         const std::string& tag, std::uint64_t fileSize) {
    LayoutVerdict verdict;
    joinRanges(verdict, type, ranges, fileSize);
    std::array<OrderFold, 2> folds;
    for (const ByteOrder order : bothOrders) {
        if (!(stated.orders & orderBit(order))) continue;
        OrderFold& fold = folds[orderSlot(order)];
        fold = foldRecords(ranges, order);
        if (!fold.problem) foldEnd(fold, stated, verdict, ranges.back(), order, tag, fileSize);
    }
    tellOrders(verdict, folds, stated.orders, tag);
    return verdict;
}

}  // namespace lorvantele::check

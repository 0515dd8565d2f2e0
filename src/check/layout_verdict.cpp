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

}  // namespace

LayoutVerdict foldRanges(const StatedLayout& stated, checksum::ChecksumType type, std::span<const RangeResult> ranges,
                         const std::string& tag, std::uint64_t fileSize) {
    LayoutVerdict verdict;
    const RangeResult& last = ranges.back();
    const std::uint64_t layoutEnd =
        record::recordedSize(stated.imageSize, stated.layout.records) + (stated.layout.wholeValue ? 4 : 0);

    std::uint32_t whole = 0;
    std::uint32_t crc = 0;
    for (const RangeResult& range : ranges) {
        const std::uint64_t size = range.range.end - range.range.begin;
        whole = checksum::checksumCombine(checksum::checksumJoinFor(type, size), whole, range.value);
        crc = checksum::crc32Combine(crc, range.crc, checksum::crc32ShiftOperand(size));
        verdict.stopped = verdict.stopped || range.stopped;
        // Only the last range may meet the end of the file.
        if (&range != &last && range.reachedEnd) verdict.fileChanged = true;
    }
    verdict.wholeValue = whole;
    verdict.imageCrc = crc;
    if ((last.reachedEnd && last.fileEnd != fileSize) || (last.extraBytes && last.fileEnd > fileSize)) {
        verdict.fileChanged = true;
    }

    std::array<OrderFold, 2> folds;
    for (const ByteOrder order : bothOrders) {
        if (!(stated.orders & orderBit(order))) continue;
        OrderFold& fold = folds[orderSlot(order)];
        for (const RangeResult& range : ranges) {
            const OrderResult& result = range.byOrder[orderSlot(order)];
            fold.matched += result.matched;
            fold.matchedNonZero += result.matchedNonZero;
            if (result.problem) {
                fold.problem = result.problem;
                fold.endedInsideTrailer = result.endedInsideTrailer;
                fold.endedAtTrailer = result.endedAtTrailer;
                break;
            }
        }
        if (fold.problem) continue;
        const auto wholeBytes = record::encode32(whole, order);
        if (stated.layout.wholeValue) {
            const auto fill = static_cast<std::ptrdiff_t>(last.wholeFill);
            if (!std::equal(last.wholeBytes.begin(), last.wholeBytes.begin() + fill, wholeBytes.begin())) {
                fold.problem = Problem{Kind::WrongWholeValue, std::nullopt, last.wholeOffset,
                                       hexBytes(std::span(wholeBytes).first(last.wholeFill)),
                                       hexBytes(std::span(last.wholeBytes).first(last.wholeFill))};
                continue;
            }
            if (last.wholeFill == 4) ++fold.matched;
        }
        // Where the whole value is cut off, the tag still tells whether the image is all there.
        if (!tag.empty() && record::hexTag(whole, order) != tag) {
            fold.problem = Problem{Kind::WrongTag, std::nullopt, last.wholeOffset + last.wholeFill,
                                   record::hexTag(whole, order), tag};
            continue;
        }
        fold.tagMatched = !tag.empty();
        if (stated.layout.wholeValue && last.wholeFill < 4) {
            fold.endedInsideTrailer = last.wholeFill > 0;
            fold.endedAtTrailer = last.wholeFill == 0;
            Problem cut{Kind::CutShort, std::nullopt, last.fileEnd, std::to_string(layoutEnd) + " bytes",
                        std::to_string(last.fileEnd) + " bytes"};
            cut.wholeValueMissing = last.wholeFill == 0;
            fold.problem = cut;
            continue;
        }
        if (last.extraBytes) {
            fold.problem = Problem{Kind::ExtraBytes, std::nullopt, layoutEnd, std::to_string(layoutEnd) + " bytes",
                                   std::to_string(std::max(fileSize, last.fileEnd)) + " bytes"};
        }
    }

    for (const ByteOrder order : bothOrders) {
        if ((stated.orders & orderBit(order)) && !folds[orderSlot(order)].problem) verdict.orders |= orderBit(order);
    }
    if (verdict.orders != 0) {
        verdict.fits = true;
        verdict.matched = folds[orderSlot(firstOrder(verdict.orders))].matched;
        verdict.matchedNonZero = folds[orderSlot(firstOrder(verdict.orders))].matchedNonZero;
        verdict.tagMatched = !tag.empty();
        return verdict;
    }
    // Neither fits: the order that held longest tells the problem, little where they tie.
    std::optional<ByteOrder> told;
    for (const ByteOrder order : bothOrders) {
        if (!(stated.orders & orderBit(order))) continue;
        if (!told || progress(folds[orderSlot(order)]) > progress(folds[orderSlot(*told)])) told = order;
    }
    if (!told) return verdict;
    const OrderFold& fold = folds[orderSlot(*told)];
    verdict.orders = orderBit(*told);
    verdict.problem = fold.problem;
    verdict.matched = fold.matched;
    verdict.endedInsideTrailer = fold.endedInsideTrailer;
    verdict.endedAtTrailer = fold.endedAtTrailer;
    verdict.tagMatched = fold.tagMatched;
    return verdict;
}

}  // namespace lorvantele::check

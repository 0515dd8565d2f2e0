#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check/upgrade_layout.h"
#include "checksum/checksum.h"
#include "platform/result.h"
#include "record/names.h"
#include "record/order_set.h"

namespace lorvantele::check {

// The byte-order sets belong to the file format; the checker names them as its own.
using record::bigOrder;
using record::bothOrders;
using record::eitherOrder;
using record::firstOrder;
using record::littleOrder;
using record::orderBit;
using record::OrderSet;
using record::orderSlot;

/// One stated layout: where the records lie, the image they hold and the orders its numbers may
/// be read in. Every order is followed on its own, so that a report can be given in the order
/// the whole file finally shows.
struct StatedLayout {
    UpgradeLayout layout;
    OrderSet orders = eitherOrder;
    std::uint64_t imageSize = 0;
};

/// Image bytes [begin, end), starting on a section's start; `last` reads on to the end of the
/// file: the whole value and whatever follows it.
struct ImageRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool last = true;
};

/// The file offset where the records of `range` start, and the bytes they take (not counting
/// what a last range reads after its records).
std::uint64_t rangeOffset(const StatedLayout& stated, const ImageRange& range);
std::uint64_t rangeBytes(const StatedLayout& stated, const ImageRange& range);

/// What one order made of a range: its first problem, and the check values it matched before.
struct OrderResult {
    std::optional<Problem> problem;
    std::uint64_t matched = 0;
    /// The file ended part way into a trailer whose bytes up to there match, or just where a
    /// trailer starts: every byte before it checked, nothing of a section's data is missing.
    bool endedInsideTrailer = false;
    bool endedAtTrailer = false;
};

/// The raw results of checking one range: nothing is decided across ranges here.
struct RangeResult {
    ImageRange range;
    std::array<OrderResult, 2> byOrder;  // little, big
    /// The check value and the CRC-32 of the range's image bytes (the CRC only when asked).
    std::uint32_t value = 0;
    std::uint32_t crc = 0;
    /// A last range: the whole value's bytes that the file holds (up to 4), where they start,
    /// and the first byte after the layout's end, if there is one.
    std::array<std::byte, 4> wholeBytes{};
    std::size_t wholeFill = 0;
    std::uint64_t wholeOffset = 0;
    bool extraBytes = false;
    /// File offset just past the last byte fed, and whether the file's end was read there.
    std::uint64_t fileEnd = 0;
    bool reachedEnd = false;
};

/// The check values of one read's pieces as the first check fed took them, for the checks after
/// it with the same records (layouts with and without whole value) to take instead of taking
/// them again. Cleared for every read.
class PieceValues {
public:
    void clear() { entries_.clear(); }
    /// The value of `piece` (at file offset `at`) continued from `start`: the entry at `next`
    /// where it is this piece's, else taken here, and kept where no entry is past `next`.
    std::uint32_t value(checksum::ChecksumType type, std::uint64_t at, std::uint32_t start,
                        std::span<const std::byte> piece, std::size_t& next);

private:
    struct Entry {
        std::uint64_t at;
        std::size_t size;
        checksum::ChecksumType type;
        std::uint32_t start;
        std::uint32_t value;
    };
    std::vector<Entry> entries_;
};

/// Checks the records of one range of a file in one stated layout, fed in pieces of any size
/// from the range's start: every mark, index and check value, in each order on its own.
class RangeCheck {
public:
    /// Takes the image's bytes in order; a failure (a write that failed) ends the pass with it.
    using Sink = std::function<Status(std::span<const std::byte>)>;

    RangeCheck(const StatedLayout& stated, checksum::ChecksumType type, const ImageRange& range,
               bool fingerprint = false, Sink sink = {});

    /// Fails only with the sink's failure, after which the check is fed no more. `shared`: the
    /// values of this read's pieces other checks took, to take them from.
    [[nodiscard]] Status feed(std::span<const std::byte> bytes, PieceValues* shared = nullptr);
    /// The bytes ended: at the range's limit, or at the end of the file.
    void finish(bool endOfFile);
    /// Whether more bytes can change the result.
    bool done() const;
    /// Whether the records so far hold in at least one of the stated orders.
    bool holds() const { return alive(0) || alive(1); }
    const RangeResult& result() const { return result_; }

private:
    enum class Phase { Data, Trailer, Whole, After };

    void startSection();
    // Whole sections that lie in `bytes` with their trailers and check in every order still
    // alive, taken in one go; stops before the first that does not (it takes the steps below).
    void takeWholeSections(std::span<const std::byte>& bytes, PieceValues* shared, std::size_t& nextShared);
    void endData();
    void checkTrailer();
    void endRecords();
    void failOrder(std::size_t slot, Problem::Kind kind, std::uint64_t offset, std::string expected,
                   std::string found);
    bool alive(std::size_t slot) const;
    std::size_t trailerLength() const;

    StatedLayout stated_;
    checksum::ChecksumType type_;
    checksum::ChecksumJoin fullSectionJoin_;
    bool fingerprint_;
    Sink sink_;
    RangeResult result_;

    Phase phase_ = Phase::Data;
    std::uint64_t imageOffset_ = 0;
    std::uint64_t section_ = 0;
    std::uint64_t sectionLength_ = 0;
    std::uint64_t dataLeft_ = 0;
    std::uint32_t sectionValue_ = 0;
    std::array<std::byte, 8> trailer_{};
    std::size_t trailerFill_ = 0;
    std::uint64_t trailerStart_ = 0;
};

using record::hexBytes;

}  // namespace lorvantele::check

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "check/range_check.h"
#include "check/layout_search.h"
#include "checksum/checksum.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace lorvantele::check {

/// A section layout that a file's own bytes point to, where no layout fits it: the section size,
/// whether records carry marks, the orders its records read in and how many records show it.
struct Evidence {
    std::uint64_t sectionSize = 0;
    bool marks = false;
    OrderSet orders = eitherOrder;
    std::uint64_t records = 0;
    /// Whether a whole value follows the records, where the last record's mark tells.
    std::optional<bool> wholeValue;
};

/// Counts the marks AA AA in a file whose index, read in either order, puts them where a layout
/// with marks has a section's trailer: a mark at offset p with index i lies there for sections
/// of S bytes when p = i * (S + 8) + S. Marks of one layout all count for one S; a stray AA AA in
/// data counts for some S of its own.
class MarkEvidence {
public:
    explicit MarkEvidence(std::uint64_t fileSize) : fileSize_(fileSize) {}

    /// `bytes` start at file offset `offset`; marks are counted where all four bytes of mark and
    /// index are in the piece, so pieces overlap by 3 bytes.
    void feed(std::uint64_t offset, std::span<const std::byte> bytes);
    /// The section size most marks show. The last section may be short: its mark counts for a
    /// size where it ends the records, just before the whole value or the file's end, with the
    /// index of the last section. One mark is enough only where the layout has at most two
    /// sections, so that a stray AA AA rarely passes for one.
    std::optional<Evidence> best() const;

private:
    struct Votes {
        std::uint64_t little = 0;
        std::uint64_t big = 0;
    };
    struct LastMark {
        std::uint64_t offset;
        std::uint64_t little;
        std::uint64_t big;
    };
    void vote(std::uint64_t offset, std::uint64_t index, OrderSet orders);
    Votes lastMarkVotes(std::uint64_t size) const;
    std::optional<bool> wholeValueAfter(std::uint64_t size) const;

    std::uint64_t fileSize_;
    std::vector<LastMark> lastMarks_;  // at most one where each ending of the records puts it
    // Bounded whatever the bytes: a file full of AA bytes names a new size at every offset.
    static constexpr std::size_t keptSizes = 4096;
    std::map<std::uint64_t, Votes> votes_;
};

/// Records without marks other than a section's first that check in `head` (the file's first
/// bytes): for each section size S up to `largestSize`, the second and third records, whose data
/// are [k (S + 4), k (S + 4) + S) and whose value follows them, in either order. Under a byte sum
/// a value of zero shows nothing (zeros sum to zero). The size that most records show, the
/// smallest of equals.
std::optional<Evidence> unmarkedEvidence(checksum::ChecksumType type, std::span<const std::byte> head,
                                         std::uint64_t largestSize);

/// Reads the evidence from an open file: every mark in it, and records without marks in its
/// first bytes. Marks first: they show the layout more plainly. `marked`: only the kind given.
Result<std::optional<Evidence>> readEvidence(const ByteSource& source, checksum::ChecksumType type,
                                             std::uint64_t fileSize, std::optional<bool> marked);

/// A layout the evidence shows, checked against the file: its first problem.
struct Diagnosis {
    FoundLayout layout;
    Problem problem;
    /// The last record's mark showed whether a whole value follows.
    bool wholeValueShown = false;
};

/// For a file that no layout fits: the layout its evidence shows, within what the request
/// gives, checked once more to name its first problem in the order it held longest. Nothing
/// where the file shows no records, its size holds no image of that layout, or it is the
/// search's `closest` (if any) with nothing more to tell.
Result<std::optional<Diagnosis>> diagnoseFailure(const ByteSource& source, const SearchRequest& request,
                                                 const FoundLayout* closest);

/// Whether `layout`, which failed in the order given, fits the file in the other order.
Result<bool> fitsOtherOrder(const ByteSource& source, const SearchRequest& request, const FoundLayout& layout);

}  // namespace lorvantele::check

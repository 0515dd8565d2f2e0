#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "check/range_check.h"
#include "checksum/checksum.h"

namespace lorvantele::check {

/// What the ranges of one stated layout say together about a whole file.
struct LayoutVerdict {
    bool fits = false;
    /// Fits: every order that fits. Otherwise the one order that held longest, in which the
    /// problem is told.
    OrderSet orders = 0;
    std::optional<Problem> problem;
    /// Check values that matched before the problem: how far the layout held.
    std::uint64_t matched = 0;
    /// Where the file ends early: inside a trailer or the whole value, the bytes there matching,
    /// or just where one starts.
    bool endedInsideTrailer = false;
    bool endedAtTrailer = false;
    /// A tag was given and the whole value spells it.
    bool tagMatched = false;
    std::uint32_t wholeValue = 0;
    /// The CRC-32 of the image, where it was computed: what tells one image from another.
    std::uint32_t imageCrc = 0;
    /// The file did not keep the size it had when the check began.
    bool fileChanged = false;
};

/// Folds the results of consecutive ranges that cover the image, in order: the first problem in
/// each order, then the whole value, the tag (empty: not checked) and where the file ends; the
/// order that held longest tells the problem. `fileSize` is the size the file had when the
/// check began.
LayoutVerdict foldRanges(const StatedLayout& stated, checksum::ChecksumType type, std::span<const RangeResult> ranges,
                         const std::string& tag, std::uint64_t fileSize);

}  // namespace lorvantele::check

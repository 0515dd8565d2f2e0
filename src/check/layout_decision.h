#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "check/layout_search.h"
#include "check/range_check.h"

namespace lorvantele::check {

/// A layout that fits the whole file, as the decision weighs it.
struct Fit {
    FoundLayout found;
    /// What tells images of one size apart: the whole value, or where the type's values cannot
    /// (a byte sum), a CRC-32 of the image taken in one more pass.
    std::uint32_t image = 0;
    /// The candidate phase it came from: an earlier one is preferred where fits tie.
    std::size_t phase = 0;
    StatedLayout stated;
};

/// What the fits of a file make of it: one image (`layouts` holds its simplest layout) or
/// several (the simplest few, one per image).
struct Decision {
    bool ambiguous = false;
    std::vector<FoundLayout> layouts;
};

/// Decides among fits (at least one, images told apart). With `likeliestImageAnswers` (CRC-32:
/// a fit proves its layout) the likeliest fit's image is the answer; else every image that fits
/// counts, however little of the file its records show; per image the layout a builder command
/// makes with the fewest options stands for it.
/// Pure: the same fits give the same decision.
Decision decideAmong(std::vector<Fit> fits, bool likeliestImageAnswers);

/// A failed layout tried over a file a few bytes longer (the file was cut short) or shorter
/// (bytes were added): how much of the file it explains.
struct EndVariant {
    /// Values and tag matched, a matching part of a trailer counting as a value.
    std::uint64_t score = 0;
    /// Tried shorter: the file has extra bytes (every value was checked).
    bool extra = false;
};

/// Whether `variant` explains the file better than the one kept: a higher score, or the same
/// score with added bytes where the kept one is a cut. The first of equals stays.
bool betterEndVariant(const std::optional<EndVariant>& kept, EndVariant variant);

}  // namespace lorvantele::check

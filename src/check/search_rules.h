#pragma once

#include <cstdint>

#include "checksum/checksum.h"
#include "record/layout.h"

namespace lorvantele::check {

/// Where the crc32 and sum32 searches differ: the one place, as data. Under CRC-32 a wrong layout
/// fits a check value only by a 1-in-2^32 chance, so a layout that fits proves itself and nothing
/// else needs looking for. A byte sum is fitted far more easily: zero data has the value zero,
/// and bytes moved about keep their sum. Each field is read at one point of the search.
struct SearchRules {
    /// The first layout that fits ends the search; else every candidate is checked.
    bool firstFitEnds;
    /// Candidates with sections are checked before the whole file's: a whole file shows nothing
    /// before its end, a section layout fails early where it is wrong.
    bool sectionsFirst;
    /// The few candidates a prefix pass leaves are checked at the same time, each run of one
    /// section layout in a pass of its own; else in turn, the likeliest first.
    bool fewAtOnce;
    /// How far into the file records without marks (a check value at every offset) are looked
    /// for first; further out only while nothing fits, the layouts near the start tried first.
    std::uint64_t unmarkedHead;
    /// A first-record scan counts runs of zero bytes instead of listing every record in them.
    bool zeroRunsCounted;
    /// Fits of one image size are told apart by a CRC-32 of their images, in one more pass;
    /// else their whole values tell them apart.
    bool imagesFingerprinted;
    /// Among the fits, the likeliest one's image is the answer (another image that fits is a
    /// coincidence); else every image that fits counts.
    bool likeliestImageAnswers;
};

inline constexpr SearchRules crc32Rules{
    .firstFitEnds = true,
    .sectionsFirst = true,
    .fewAtOnce = false,
    .unmarkedHead = std::uint64_t{1} << 20,
    .zeroRunsCounted = false,
    .imagesFingerprinted = false,
    .likeliestImageAnswers = true,
};

inline constexpr SearchRules sum32Rules{
    .firstFitEnds = false,
    .sectionsFirst = false,
    .fewAtOnce = true,
    .unmarkedHead = record::largestSection,  // all of the zone at once
    .zeroRunsCounted = true,
    .imagesFingerprinted = true,
    .likeliestImageAnswers = false,
};

constexpr const SearchRules& searchRules(checksum::ChecksumType type) {
    return type == checksum::ChecksumType::Crc32 ? crc32Rules : sum32Rules;
}

}  // namespace lorvantele::check

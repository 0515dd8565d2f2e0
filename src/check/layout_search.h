#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check/upgrade_layout.h"
#include "checksum/checksum.h"
#include "platform/failure.h"
#include "record/byte_order.h"

namespace lorvantele::check {

/// What is known of a file before its layout is found: its type and size, the tag its name
/// carries, and the parts of the layout the user gave.
struct SearchRequest {
    checksum::ChecksumType type = checksum::ChecksumType::Crc32;
    std::uint64_t fileSize = 0;
    std::string tag;  // empty: not checked
    std::optional<record::ByteOrder> order;
    /// The builder's `section` value: 0 or less whole file, over 2^30 cut at 2^30.
    std::optional<std::int64_t> section;
    std::optional<bool> marks;
    std::optional<bool> wholeValue;
    /// Given the whole layout, the one pass that checks it also hands the image here.
    std::function<bool(std::span<const std::byte>)> sink;
};

/// A layout that fits a file (or came closest to it), in the terms a report uses.
struct FoundLayout {
    UpgradeLayout layout;
    std::uint64_t imageSize = 0;
    std::uint64_t sections = 0;
    std::uint32_t wholeValue = 0;
};

struct SearchOutcome {
    enum class Verdict {
        Fits,        // one image: `layouts` holds its simplest layout
        Ambiguous,   // layouts that give different images fit: `layouts` lists them
        Failed,      // nothing fits: `problem`, and in `layouts` the layout that came closest
        TooMany,     // under sum32, more candidate layouts than can be told apart
        Unreadable,  // `failure`
    };
    Verdict verdict = Verdict::Failed;
    std::vector<FoundLayout> layouts;
    std::optional<Problem> problem;
    std::optional<Failure> failure;
    /// Whether the image went to the request's sink while the layout was checked.
    bool imageSent = false;
};

/// Finds the layouts of the upgrade file at `path` that fit, in as few passes as it can.
///
/// Under crc32 a wrong layout fits only by a 32-bit coincidence, so the first layout that fits
/// in this order is the answer: section records with mark and index whose first record checks
/// (whole value appended, by section size), the whole file with its whole value, section
/// records with mark and index and no whole value, section records without marks whose first
/// record checks, the whole file without a whole value (against the tag). Sections larger than
/// the first MiB are looked for last. Under sum32 every candidate is checked until two that
/// give different images fit.
SearchOutcome searchLayout(const std::string& path, const SearchRequest& request);

/// The builder options that make a file in `layout`, in the builder's terms.
struct BuilderOptions {
    record::ByteOrder order;
    std::int64_t section;
    bool marks;
    bool wholeValue;
};

BuilderOptions builderOptions(const FoundLayout& layout);

/// How many options a builder command needs beyond -n and -t to make this layout.
int optionCount(const BuilderOptions& options);

}  // namespace lorvantele::check

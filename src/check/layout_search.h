#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check/file_pass.h"
#include "check/upgrade_layout.h"
#include "checksum/checksum.h"
#include "platform/result.h"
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
    /// Given the whole layout, the one pass that checks it also hands the image here; the
    /// sink's first failure is the search's.
    RangeCheck::Sink sink;
};

/// A layout that fits a file (or came closest to it), in the terms a report uses.
struct FoundLayout {
    UpgradeLayout layout;
    std::uint64_t imageSize = 0;
    std::uint64_t sections = 0;
    std::uint32_t wholeValue = 0;
};

/// What the search made of a file it could read to the end (a read's failure, or the sink's, is
/// the search's Result instead).
struct SearchOutcome {
    enum class Verdict {
        Fits,       // one image: `layouts` holds its simplest layout
        Ambiguous,  // layouts that give different images fit: `layouts` lists them
        Failed,     // nothing fits: `problem`, and in `layouts` the layout that came closest
        Changed,    // the file did not keep its size while it was read
        TooMany,    // more first records fit than can be checked one by one
    };
    Verdict verdict = Verdict::Failed;
    std::vector<FoundLayout> layouts;
    std::optional<Problem> problem;
    /// Whether the image went to the request's sink in the pass that checked the layout that
    /// fits.
    bool imageSent = false;
};

/// Finds the layouts of the open upgrade file that fit: one pass lists every first record
/// that checks (every section size at once), a second checks every candidate side by side,
/// each dropping out at its first record that fails, under the rules of the request's type
/// (search_rules.h). A file is ambiguous only when layouts that give different images both fit
/// it completely.
Result<SearchOutcome> searchLayout(const ByteSource& source, const SearchRequest& request,
                                   Slicing slicing = {});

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

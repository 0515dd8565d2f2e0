#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/extract_plan.h"
#include "check/layout_search.h"
#include "check/upgrade_layout.h"
#include "record/byte_order.h"

namespace lorvantele::check {

/// What the user gave on the command line, for every FILE alike. Unset parts of the layout are
/// found from the file.
struct CheckOptions {
    std::optional<std::string> type;
    std::optional<record::ByteOrder> order;
    std::optional<std::int64_t> section;
    std::optional<bool> marks;
    std::optional<bool> wholeValue;
    std::optional<std::string> tag;  // 8 lowercase hex digits
    std::optional<std::string> image;
    std::optional<std::string> extract;
};

/// The outcome for one FILE.
struct FileReport {
    enum class Status { Ok, Failed, Unchecked };
    Status status = Status::Unchecked;
    std::string file;
    std::string type;
    /// The image's name as the builder was given it (-n): FILE's base name less .<type>[<tag>].
    std::string imageName;
    /// Ok: the layout; Failed: the layout that came closest, if any; ambiguous: every candidate.
    std::vector<FoundLayout> layouts;
    std::optional<Problem> problem;
    bool ambiguous = false;
    /// Unchecked: why, in a few words (a system failure's own text where there is one).
    std::string reason;
    /// Where the image went with --extract.
    std::string extractedTo;
    /// The tag checked against the whole value (from --tag or the name); empty: none.
    std::string tag;
    /// Failed with the byte order given: the layout fits in the other order.
    bool otherOrderFits = false;
    /// The file's size, once known.
    std::optional<std::uint64_t> fileSize;
};

/// Checks one upgrade file; `extractTo` is where its image goes once it checks ("-": standard
/// output). Reports, never prints.
/// Knobs for tests only; the reports never depend on them.
struct CheckHooks {
    Slicing slicing;
    /// Runs after the search's last read, before the file's state is taken again.
    std::function<void()> afterSearch;
    /// Runs between the pass that finds the layout and the one that hands the image on.
    std::function<void()> beforeImagePass;
    /// The largest file read once and held for every pass (heldFileBound when unset).
    std::optional<std::uint64_t> heldBound;
};

FileReport checkFile(const std::string& file, const CheckOptions& options, const std::optional<ExtractTarget>& extractTo,
                     const CheckHooks& hooks = {});

/// The process's exit status for these outcomes: 0 all OK, 1 something failed, 2 something
/// could not be checked (2 wins over 1).
int exitStatus(const std::vector<FileReport::Status>& statuses);

}  // namespace lorvantele::check

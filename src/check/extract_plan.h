#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/result.h"

namespace lorvantele::check {

/// Where one FILE's image goes: "-" (standard output) or a path, its folder opened once, at
/// planning, so that the image lands in that folder whatever its path leads to later.
struct ExtractTarget {
    ExtractTarget(std::string path) : path(std::move(path)) {}
    ExtractTarget(std::string path, std::shared_ptr<const platform::OpenFolder> folder)
        : path(std::move(path)), folder(std::move(folder)) {}
    std::string path;
    /// None for standard output, or for a target whose folder the writer opens.
    std::shared_ptr<const platform::OpenFolder> folder;

    bool operator==(const ExtractTarget& other) const { return path == other.path; }
};

/// Where --extract puts each FILE's image, settled before any FILE is checked.
struct ExtractPlan {
    /// One per FILE, in order: its target ("-": standard output), or none without --extract.
    std::vector<std::optional<ExtractTarget>> targets;
};

/// Plans --extract `path` for `files` (and the --image file, if any). `path` must be a missing
/// name, a regular file (replaced as a whole) or a folder (the images go into it, each under
/// its image's name); with several FILEs only a folder, and each FILE's name must carry
/// .<type>[<tag>] to name its image after. Anything else at a target is refused, as is a target
/// that is, by identity and not by text, a FILE, the --image file or another FILE's target:
/// the failure then says why the run must not start, naming the paths at fault.
Result<ExtractPlan> planExtraction(const std::optional<std::string>& path, const std::vector<std::string>& files,
                           const std::optional<std::string>& image);

}  // namespace lorvantele::check

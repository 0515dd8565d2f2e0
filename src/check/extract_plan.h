#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lorvantele::check {

/// Where --extract puts each FILE's image, settled before any FILE is checked.
struct ExtractPlan {
    /// One per FILE, in order: its target ("-": standard output), or none without --extract.
    std::vector<std::optional<std::string>> targets;
    /// Why the run must not start, naming the paths at fault; nothing is written then.
    std::optional<std::string> refusal;
};

/// Plans --extract `path` for `files` (and the --image file, if any). `path` must be a missing
/// name, a regular file (replaced as a whole) or a folder (the images go into it, each under
/// its image's name); with several FILEs only a folder, and each FILE's name must carry
/// .<type>[<tag>] to name its image after. Anything else at a target is refused, as is a target
/// that is, by identity and not by text, a FILE, the --image file or another FILE's target.
ExtractPlan planExtraction(const std::optional<std::string>& path, const std::vector<std::string>& files,
                           const std::optional<std::string>& image);

}  // namespace lorvantele::check

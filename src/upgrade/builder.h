#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"
#include "upgrade/console.h"

namespace lorvantele::upgrade {

/// How a run that was not aborted ended.
enum class BuildStatus {
    /// The upgrade file is complete under its final name.
    Complete,
    /// The run went on and reported a problem on the console: an unknown byte order (no
    /// upgrade file), an unknown checksum type (check values 0), a failed close or rename.
    Reported,
};

/// Writes the upgrade file of the image at `name` into the current directory: the image whole
/// (`section` <= 0) or in sections of `section` bytes (at most 2^30) each followed by its check
/// value, preceded by the mark AA AA and its index when `addpos` is 1; then the whole image's
/// check value when `addcheck` is 1. Prints the summary line and renames the file after the
/// whole check value. Messages go to `console`. A file that could not be opened, read or
/// written, or the file this run wrote losing its name, aborts the run: its failure is returned,
/// not printed (the summary may have been printed already when the final name was lost only
/// after the rename).
Result<BuildStatus> ReadBinFile(const std::string& name, const std::string& type, const std::string& en,
                                std::int64_t section, std::int64_t addcheck, std::int64_t addpos,
                                const Console& console);

}  // namespace lorvantele::upgrade

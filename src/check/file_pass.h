#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check/byte_source.h"
#include "check/layout_verdict.h"
#include "check/range_check.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace lorvantele::check {

/// One stated layout to check in a pass, with what else the pass does with its image.
struct PassLayout {
    StatedLayout stated;
    bool fingerprint = false;
    RangeCheck::Sink sink;
};

/// How a pass over layouts of one section layout, and the first-record scan, are cut into
/// ranges checked side by side. 0: by the cores and the size of the image; tests force a count
/// to show that the reports do not depend on it.
struct Slicing {
    std::size_t slices = 0;
};

/// One verdict per layout, in order.
using Verdicts = std::vector<LayoutVerdict>;

/// Checks every layout against the file (`source`), reading it once: layouts of one section
/// layout (size and marks) and without a sink in ranges on threads of their own, each range's
/// reads shared by them all; others side by side over one read. `fileSize` is the size the file
/// had when the check began.
Result<Verdicts> checkLayouts(const ByteSource& source, checksum::ChecksumType type, std::span<const PassLayout> layouts,
                         const std::string& tag, std::uint64_t fileSize, Slicing slicing = {});

/// Checks every layout against the first `prefixBytes` of the file in one read: the verdicts of
/// those that failed in every order there (each problem told as in checkLayouts), none for the
/// others, which still hold.
Result<std::vector<std::optional<LayoutVerdict>>> checkPrefix(const ByteSource& source, checksum::ChecksumType type, std::span<const PassLayout> layouts,
                          std::uint64_t prefixBytes, std::uint64_t fileSize);

/// The ranges `count` slices of the image make, each starting on a section.
std::vector<ImageRange> sliceImage(const StatedLayout& stated, std::size_t count);

}  // namespace lorvantele::check

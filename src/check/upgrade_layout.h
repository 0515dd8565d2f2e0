#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "record/layout.h"

namespace lorvantele::check {

/// Everything that decides where an upgrade file's bytes lie: the records, and whether the
/// whole image's check value follows them.
struct UpgradeLayout {
    record::RecordLayout records;
    bool wholeValue = true;
};

/// What went wrong first in a file checked against one layout, and where.
struct Problem {
    enum class Kind {
        WrongMark,        // a section record's mark is not AA AA
        WrongIndex,       // a section record's index is not its number modulo 65,536
        WrongCheckValue,  // a section's check value does not match its data
        WrongWholeValue,  // the whole value does not match the image
        WrongTag,         // the tag does not match the whole value
        CutShort,         // the file ends before the layout does
        ExtraBytes,       // bytes follow where the layout ends
        ImageDiffers,     // the image inside differs from the one given with --image
        NoLayout,         // no section record in the file fits the options given
    };
    Problem() = default;
    Problem(Kind kind, std::optional<std::uint64_t> section, std::uint64_t offset, std::string expected,
            std::string found)
        : kind(kind), section(section), offset(offset), expected(std::move(expected)), found(std::move(found)) {}

    Kind kind = Kind::NoLayout;
    /// The section the problem is in, when it is in one.
    std::optional<std::uint64_t> section;
    /// The file offset of the bytes at fault (for ImageDiffers: the offset in the image).
    std::uint64_t offset = 0;
    /// The bytes or value the layout calls for, and what the file holds, in hex or decimal.
    std::string expected;
    std::string found;
    /// CutShort and ExtraBytes: how many bytes are missing or extra, where the file tells.
    std::optional<std::uint64_t> byteCount;
    /// CutShort: every record is there and the file ends where the whole value would start.
    bool wholeValueMissing = false;
};

}  // namespace lorvantele::check

#pragma once

// The upgrade file made the plain way, for the tests that make upgrade files in-process: the
// whole image in memory, every check value from the plain references of test_support.h, and
// nothing of the programs' own code, so that a fault there cannot hide in its own reference.
// (Differential and end-to-end tests use files made by the built lorvantele instead.)

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/test_support.h"

namespace lorvantele::test {

enum class CheckType { Sum32, Crc32 };

struct ReferenceLayout {
    CheckType type = CheckType::Sum32;
    /// Bytes per section; 0: the image whole, as one run with no records.
    std::uint64_t section = 0;
    /// Each section's value preceded by the mark AA AA and the section's 16-bit index.
    bool marks = false;
    bool bigEndian = false;
    /// The whole image's check value after the records.
    bool wholeValue = true;
};

struct ReferenceFile {
    std::string bytes;
    std::uint32_t wholeValue = 0;
    /// The whole value's 4 bytes in the layout's order, as 8 lowercase hex digits: what the final
    /// name carries in its brackets.
    std::string tag;
};

inline const char* typeName(CheckType type) { return type == CheckType::Crc32 ? "crc32" : "sum32"; }

inline std::uint32_t plainValue(CheckType type, std::string_view bytes) {
    return type == CheckType::Crc32 ? crc32Bitwise(0, bytesOf(bytes)) : sum32Plain(0, bytesOf(bytes));
}

/// `value`'s low `count` bytes in the layout's order.
inline std::string orderedBytes(std::uint32_t value, int count, bool bigEndian) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        const int shift = 8 * (bigEndian ? count - 1 - i : i);
        bytes += static_cast<char>((value >> shift) & 0xFFu);
    }
    return bytes;
}

inline ReferenceFile encodeUpgrade(std::string_view image, const ReferenceLayout& layout) {
    ReferenceFile file;
    file.wholeValue = plainValue(layout.type, image);
    if (layout.section == 0) {
        file.bytes = image;
    } else {
        std::uint32_t index = 0;
        for (std::size_t start = 0; start < image.size(); start += layout.section, ++index) {
            const std::string_view data = image.substr(start, layout.section);
            file.bytes += data;
            if (layout.marks) file.bytes += "\xAA\xAA" + orderedBytes(index & 0xFFFFu, 2, layout.bigEndian);
            file.bytes += orderedBytes(plainValue(layout.type, data), 4, layout.bigEndian);
        }
    }
    if (layout.wholeValue) file.bytes += orderedBytes(file.wholeValue, 4, layout.bigEndian);
    file.tag = hexTag(file.wholeValue, layout.bigEndian);
    return file;
}

}  // namespace lorvantele::test

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "record/byte_order.h"

namespace lorvantele::record {

/// The last element of `path` under Windows path rules, on every build so that one command
/// names its output alike everywhere: "\" and "/" both separate, trailing separators are
/// ignored, and a leading drive ("C:"), share ("\\server\share") or device prefix ("\\?\",
/// "\\.\") is never part of it. Only a volume and separators give "\"; the empty path gives ".".
std::string baseName(std::string_view path);

/// base name + "." + type: where the upgrade file is written, in the current directory.
std::string workingName(std::string_view inputPath, std::string_view typeName);

/// The 4 bytes of `value` in `order`, first byte first, as 8 lowercase hex digits.
std::string hexTag(std::uint32_t value, ByteOrder order);

/// The bytes as lowercase hex digits, two a byte, in their order ("aaaa0100").
std::string hexBytes(std::span<const std::byte> bytes);

/// working name + "[" + hex tag + "]": the name of the finished upgrade file.
std::string finalName(std::string_view workingName, std::string_view hexTag);

/// What the name of an upgrade file tells: `<image>.<type>[<tag>]`, or the working name
/// `<image>.<type>` of a file never renamed.
struct UpgradeName {
    /// The base name less ".<type>[<tag>]": the image's base name.
    std::string image;
    /// Empty when the base name has no "." to take a type from.
    std::string type;
    /// The 8 hex digits between the brackets, lowercased; empty when there are none.
    std::string tag;
};

/// Reads the base name of `path` as the builder forms it: the type is what follows the last "."
/// before a closing "[<8 hex digits>]" (or before the end when there is none).
UpgradeName parseUpgradeName(std::string_view path);

/// `text` lowercased when it is 8 hex digits of either case, as a tag; empty otherwise.
std::string normalHexTag(std::string_view text);

}  // namespace lorvantele::record

#pragma once

#include <cstdint>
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

/// working name + "[" + hex tag + "]": the name of the finished upgrade file.
std::string finalName(std::string_view workingName, std::string_view hexTag);

}  // namespace lorvantele::record

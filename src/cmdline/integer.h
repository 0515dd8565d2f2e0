#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvantele::cmdline {

/// A decimal integer with an optional "+" or "-" and any leading zeros, within the 64-bit
/// signed range; nothing else (no spaces, separators, base prefixes).
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace lorvantele::cmdline

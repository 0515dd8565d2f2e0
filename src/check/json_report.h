#pragma once

#include <nlohmann/json.hpp>

#include "check/check_file.h"

namespace lorvantele::check {

/// One FILE's outcome as a JSON object: "file", "status" (ok, failed, ambiguous, error), and by
/// status "layout", "problem", "candidates" or "reason".
nlohmann::json reportJson(const FileReport& report, const CheckOptions& options);

/// The object as one line, ending in a line feed; bytes of names that are not UTF-8 are
/// replaced with U+FFFD.
std::string jsonLine(const FileReport& report, const CheckOptions& options);

}  // namespace lorvantele::check

#pragma once

#include <optional>
#include <span>
#include <string>

#include "check/layout_verifier.h"
#include "platform/failure.h"

namespace lorvantele::check {

/// Reads the file at `path` once from its start and feeds every verifier, until each of them is
/// done or the file ends; then tells those still going that it ended. Returns a failure to open
/// or read the file.
std::optional<Failure> runPass(const std::string& path, std::span<LayoutVerifier* const> verifiers);

}  // namespace lorvantele::check

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check_main/command_line.h"
#include "platform/result.h"

namespace lorvantele::check {

/// What CLI11 made of a command line: the values when the run goes on, or else the exit status
/// and what CLI11 prints (help, the version, or why the command line is refused).
struct CliReading {
    std::optional<CommandLine> line;
    int status = 0;
    std::string out, err;
};

/// The command line read by CLI11, from the arguments as `builderSpellings` gave them; a
/// spelling it refused is reported as CLI11 reports a value that fails its check.
CliReading readWithCli(const Result<std::vector<std::string>>& spelled);

}  // namespace lorvantele::check

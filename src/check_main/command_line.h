#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lorvantele::check {

/// What the command line holds: the values as given, each checked as the option's rule wants.
struct CommandLine {
    std::vector<std::string> files;
    std::optional<std::string> type, order, tag, image, extract, section, marks, wholeValue;
    bool json = false, quiet = false;

    bool operator==(const CommandLine&) const = default;
};

/// The command line read without CLI11, when the arguments (as `builderSpellings` gives them)
/// hold only the common, well-formed shapes: `--type=V`, `--en=V`, `--section=V`,
/// `--addcheck=V`, `--addpos=V`, `--extract=V`, `--tag V`, `--tag=V`, `--image V`,
/// `--image=V`, `--json`, `-q`, `--quiet`, each at most once with a value that passes its
/// check, and one or more FILEs that do not start with '-' (after `--`, any that are not
/// empty). Nothing for any other command line,
/// which CLI11 reads and, if it must, refuses with its own message: CLI11 reads the same
/// values from every command line this accepts.
std::optional<CommandLine> readCommonForms(const std::vector<std::string>& spelled);

}  // namespace lorvantele::check

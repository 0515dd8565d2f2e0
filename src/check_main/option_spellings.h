#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lorvantele::check {

/// The arguments with every builder option (-t, -e, -s, -c, -p) and -x rewritten into the one
/// form the parser is given, --long=VALUE, or why one is spelt in a way the builder does not
/// read it. The builder's forms are `-t V`, `-t=V`, `-tV`, `--type=V` and `--type V`, and the
/// value is the next argument whatever it looks like. After `--` nothing is an option.
struct SpelledArguments {
    std::vector<std::string> arguments;
    std::optional<std::string> failure;
};

SpelledArguments builderSpellings(const std::vector<std::string>& arguments);

}  // namespace lorvantele::check

#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace lorvantele::check {

/// The arguments with every builder option (-t, -e, -s, -c, -p) and -x rewritten into the one
/// form the parser is given, --long=VALUE, or why one is spelt in a way the builder does not
/// read it. The builder's forms are `-t V`, `-t=V`, `--type=V` and `--type V`, and the value is
/// the next argument whatever it looks like; a value run into the letter (`-tcrc32`, `-s1024`)
/// the builder refuses, and so does the checker. -x is the checker's own and also takes
/// `-xPATH`. After `--` nothing is an option.
Result<std::vector<std::string>> builderSpellings(const std::vector<std::string>& arguments);

}  // namespace lorvantele::check

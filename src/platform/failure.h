#pragma once

#include <string>

namespace lorvantele {

/// What failed and why, in the platform's own words: the operation, the path(s), ": " and the
/// system's reason, e.g. "open fw.bin: No such file or directory". Only the entry prints it.
struct Failure {
    std::string text;
};

}  // namespace lorvantele

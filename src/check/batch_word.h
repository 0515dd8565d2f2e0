#pragma once

#include <string>

namespace lorvantele::check {

/// `text` as one argument on a line of a Windows batch file that starts with `chcp 65001`, as
/// cmd.exe and then the program's C runtime read it back: as it is when that is safe, else in
/// double quotes, `%` doubled and backslashes doubled where a quote follows them.
std::string batchWord(const std::string& text);

}  // namespace lorvantele::check

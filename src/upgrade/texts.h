#pragma once

// The builder's fixed texts. Scripts and users match on them byte for byte, the misspelling and
// the mix of Chinese and English included (README: "Fixed texts that look like mistakes",
// "Making an upgrade file" and "Exit status"), so they are kept exactly as they are. The usage
// text's words are the option table's (src/main/option_table.cpp) and the parser's
// (src/cmdline/texts.h).

#include <string_view>

namespace lorvantele::upgrade::texts {

/// Written to standard error for every check value of an unknown type, followed by the type
/// and no line break.
inline constexpr std::string_view unknownType = "unKown type: ";
/// On standard output, followed by the byte order given and a line break; no upgrade file.
inline constexpr std::string_view unknownByteOrder = "错误: 未知的大小端类型 ";
/// On standard output, followed by the failure and a line break.
inline constexpr std::string_view renameFailed = "重命名文件出错： ";
/// On standard error, followed by the working name and a line break, while another run owns it.
inline constexpr std::string_view waitingForRun = "waiting for another run to finish with ";
/// The abort reports' reasons, after "<operation> <path>: ".
inline constexpr std::string_view typeNotUsableInName = ": not usable in a file name";
inline constexpr std::string_view sameFileAsImage = ": same file as the image ";
inline constexpr std::string_view changedWhileRead = ": changed while it was read";

}  // namespace lorvantele::upgrade::texts

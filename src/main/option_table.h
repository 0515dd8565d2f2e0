#pragma once

#include <string_view>

#include "cmdline/option.h"

namespace lorvantele {

inline constexpr std::string_view programName = "Lorvantele";
inline constexpr std::string_view programDescription = "这是一个用于固件校验码工具, 制作升级文件";

/// Where each option stands in the table; the help option comes first.
enum OptionRow : std::size_t { HelpRow, NameRow, TypeRow, EnRow, SectionRow, AddcheckRow, AddposRow };

/// The tool's options in the order they are parsed and listed.
cmdline::OptionTable optionTable();

}  // namespace lorvantele

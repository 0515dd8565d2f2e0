#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmdline/option.h"

namespace lorvantele::cmdline {

/// Appends `piece` to `text` after a space while the last line stays under 80 bytes; otherwise
/// splits `piece` at its spaces (when `splitting` and the last line is under 72 bytes) and
/// appends each word alike, or starts a new line of `indent` + 1 spaces with it.
void wrapAppend(std::string& text, std::string_view piece, std::size_t indent, bool splitting);

/// `[-t|--type "<value>"]`: how the usage line shows an option.
std::string usageForm(const Option& option);

/// The help text, followed by its default when the option is optional and has one.
std::string helpLine(const Option& option);

/// The usage text for the table, measured in UTF-8 bytes, with `message` on a line before it.
std::string usageText(std::string_view programName, std::string_view description,
                      OptionTable table, std::optional<std::string_view> message);

}  // namespace lorvantele::cmdline

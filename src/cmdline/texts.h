#pragma once

// The parser's fixed texts: its failure messages (where "%s" stands for the option, "-n|--name")
// and the usage text's own words. Build scripts and users match on them byte for byte (README:
// "Making an upgrade file" and "Fixed texts that look like mistakes"; the usage text is pinned
// by a golden test), so they are kept exactly as they are.

#include <string_view>

namespace lorvantele::cmdline::texts {

inline constexpr std::string_view notEnoughArguments = "not enough arguments for %s";
inline constexpr std::string_view presentTwice = "[%s] can only be present once";
inline constexpr std::string_view parameterMustFollow = "[%s] argument: The parameter must follow";
/// The second "%s" is the value given.
inline constexpr std::string_view badInteger = "[%s] bad integer value [%s]";
inline constexpr std::string_view required = "[%s] is required";
/// Followed by the tokens left over, separated by single spaces.
inline constexpr std::string_view unknownArguments = "unknown arguments ";

inline constexpr std::string_view usage = "usage:";
/// After a string option's and an integer option's name in the usage line.
inline constexpr std::string_view stringPlaceholder = " \"<value>\"";
inline constexpr std::string_view integerPlaceholder = " <integer>";
inline constexpr std::string_view arguments = "Arguments:";
inline constexpr std::string_view defaultValue = ". Default: ";
inline constexpr std::string_view helpDescription = "Print help information";

}  // namespace lorvantele::cmdline::texts

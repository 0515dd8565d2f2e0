#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cmdline/option.h"

namespace lorvantele::cmdline {

/// Each table row's value, in table order: the given value, else its default, else none.
struct ParsedValues {
    std::vector<std::optional<OptionValue>> values;
};

struct HelpRequest {};

struct ParseFailure {
    std::string message;
};

using ParseResult = std::variant<ParsedValues, HelpRequest, ParseFailure>;

/// Parses `tokens` (the arguments after argument 0; an empty one is a placeholder) against
/// `table`. Options are examined one at a time in table order, each scanning every token left;
/// the first failure ends parsing, and a help designation ends it at once.
ParseResult parseArguments(OptionTable table, std::vector<std::string> tokens);

}  // namespace lorvantele::cmdline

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
///
/// These rules are a compatibility contract with the build scripts that call the tool: every
/// result is kept as it is, the odd-looking ones too, and the tests pin them. That the type
/// option is examined before `en` is why `-n fw.bin -e=little` fails for -t|--type (the token
/// holds a "t" twice), and that help is examined first, over whole tokens, is why
/// `-n=hw.bin` is a help request. A change here, even one that looks like a fix, would make an
/// existing command line mean something else; new conventions belong in new programs.
ParseResult parseArguments(OptionTable table, std::vector<std::string> tokens);

}  // namespace lorvantele::cmdline

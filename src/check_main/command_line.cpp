#include "check_main/command_line.h"

#include <string_view>

#include "cmdline/integer.h"
#include "record/names.h"

namespace lorvantele::check {
namespace {

enum class Rule { Type, Order, Integer, Tag, Path };

struct ValueOption {
    std::string_view name;  // with its leading "--"
    std::optional<std::string> CommandLine::*value;
    Rule rule;
    /// Whether `--name VALUE` may be read here: the builder's options always reach this
    /// routine as --name=VALUE, so a separate value after them is not theirs.
    bool separate;
};

constexpr ValueOption valueOptions[] = {
    {"--type", &CommandLine::type, Rule::Type, false},
    {"--en", &CommandLine::order, Rule::Order, false},
    {"--section", &CommandLine::section, Rule::Integer, false},
    {"--addcheck", &CommandLine::wholeValue, Rule::Integer, false},
    {"--addpos", &CommandLine::marks, Rule::Integer, false},
    {"--extract", &CommandLine::extract, Rule::Path, false},
    {"--tag", &CommandLine::tag, Rule::Tag, true},
    {"--image", &CommandLine::image, Rule::Path, true},
};

// The checks CLI11's validators make, and nothing more: a value that fails one is CLI11's to
// refuse.
bool passes(Rule rule, std::string_view value) {
    switch (rule) {
    case Rule::Type:
        return value == "sum32" || value == "crc32";
    case Rule::Order:
        return value == "little" || value == "big";
    case Rule::Integer:
        return cmdline::parseInteger(value).has_value();
    case Rule::Tag:
        return !record::normalHexTag(value).empty();
    case Rule::Path:
        return !value.empty();
    }
    return false;
}

// Sets a flag given once; false when it was already set.
bool setOnce(bool& flag) {
    if (flag) return false;
    flag = true;
    return true;
}

// Reads the option at `at` and its value, moving `at` past what it took; false for a shape
// this routine is not sure of.
bool readOption(const std::vector<std::string>& spelled, std::size_t& at, CommandLine& line) {
    const std::string_view token = spelled[at];
    if (token == "--json") return setOnce(line.json);
    if (token == "-q" || token == "--quiet") return setOnce(line.quiet);
    for (const ValueOption& option : valueOptions) {
        if (!token.starts_with(option.name)) continue;
        const std::string_view rest = token.substr(option.name.size());
        std::string_view value;
        if (rest.starts_with('=')) {
            value = rest.substr(1);
        } else if (rest.empty() && option.separate && at + 1 < spelled.size() && !spelled[at + 1].starts_with('-')) {
            value = spelled[++at];
        } else {
            continue;
        }
        std::optional<std::string>& slot = line.*option.value;
        if (slot || !passes(option.rule, value)) return false;
        slot = std::string(value);
        return true;
    }
    return false;
}

}  // namespace

std::optional<CommandLine> readCommonForms(const std::vector<std::string>& spelled) {
    CommandLine line;
    for (std::size_t at = 0; at < spelled.size(); ++at) {
        const std::string& token = spelled[at];
        // After "--" every argument is a FILE, as build scripts pass names they did not choose.
        const bool afterOptions = token == "--";
        if (afterOptions) {
            for (++at; at < spelled.size(); ++at) {
                if (spelled[at].empty()) return std::nullopt;
                line.files.push_back(spelled[at]);
            }
            break;
        }
        if (!token.starts_with('-')) {
            // An empty FILE is left to CLI11, whatever it makes of it.
            if (token.empty()) return std::nullopt;
            line.files.push_back(token);
        } else if (!readOption(spelled, at, line)) {
            return std::nullopt;
        }
    }
    if (line.files.empty()) return std::nullopt;
    // The one rule between options: CLI11's reading refuses it with its message.
    if (line.extract && *line.extract == "-" && line.files.size() > 1) return std::nullopt;
    return line;
}

}  // namespace lorvantele::check

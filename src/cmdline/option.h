#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cmdline/texts.h"

namespace lorvantele::cmdline {

enum class OptionKind {
    /// Takes no value; designating it asks for the help output.
    Help,
    String,
    Integer,
};

using OptionValue = std::variant<std::string, std::int64_t>;

/// One row of an option table. The table's order is the order of parsing and of the usage text.
struct Option {
    char shortName;
    std::string_view longName;
    OptionKind kind;
    bool required;
    std::optional<OptionValue> defaultValue;
    std::string_view help;
};

using OptionTable = std::span<const Option>;

/// "-n|--name": how every message names the option.
inline std::string displayName(const Option& option) {
    return std::string("-") + option.shortName + "|--" + std::string(option.longName);
}

/// The help option, which stands in front of every table.
inline Option helpOption() {
    return Option{'h', "help", OptionKind::Help, false, std::nullopt, texts::helpDescription};
}

}  // namespace lorvantele::cmdline

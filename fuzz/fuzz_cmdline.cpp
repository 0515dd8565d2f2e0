// libFuzzer target: the input, split at NUL bytes, is an argument list (an empty piece is an
// empty argument). It is parsed against the tool's own option table, and the usage text is
// rendered with and without the failure message; any broken promise stops the run. Besides
// the shape of each outcome, two exact relations hold: an empty argument in front changes
// nothing (it is a placeholder, and nothing before it could take it as a value), and the
// message line does not change how the usage text below it wraps. After a successful parse,
// one more "--<long>=" for any value option fails for want of a value, whether or not the
// option was given before: an empty value is tested before a second designation.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmdline/parser.h"
#include "cmdline/usage.h"
#include "main/option_table.h"

namespace {

using namespace lorvantele;

void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

std::vector<std::string> argumentsFrom(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }
    if (size == 0) arguments.clear();
    return arguments;
}

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (const std::string_view prefix : prefixes) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

bool sameOutcome(const cmdline::ParseResult& a, const cmdline::ParseResult& b) {
    if (a.index() != b.index()) return false;
    if (const auto* failure = std::get_if<cmdline::ParseFailure>(&a))
        return failure->message == std::get<cmdline::ParseFailure>(b).message;
    if (const auto* parsed = std::get_if<cmdline::ParsedValues>(&a))
        return parsed->values == std::get<cmdline::ParsedValues>(b).values;
    return true;  // two help requests
}

void checkUsage(const std::string& usage, std::string_view expectedStart) {
    require(usage.starts_with(expectedStart), "the usage text starts with the message line, then usage:");
    require(usage.ends_with("\n\n"), "the usage text ends with a blank line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cmdline::OptionTable table = optionTable();
    std::vector<std::string> arguments = argumentsFrom(data, size);
    const cmdline::ParseResult result = cmdline::parseArguments(table, arguments);
    require(sameOutcome(result, cmdline::parseArguments(table, arguments)), "parsing is deterministic");
    arguments.insert(arguments.begin(), std::string());
    require(sameOutcome(result, cmdline::parseArguments(table, arguments)),
            "an empty argument in front changes nothing");

    const std::string usage = cmdline::usageText(programName, programDescription, table, std::nullopt);
    checkUsage(usage, "usage: Lorvantele ");

    if (const auto* failure = std::get_if<cmdline::ParseFailure>(&result)) {
        require(!failure->message.empty(), "a failure message is never empty");
        require(startsWithAny(failure->message, {"[-", "not enough arguments for -", "unknown arguments "}),
                "a failure message has one of the known forms");
        const std::string report = cmdline::usageText(programName, programDescription, table, failure->message);
        checkUsage(report, failure->message + "\nusage: Lorvantele ");
        require(report == failure->message + "\n" + usage, "the message line leaves the usage text as it is");
    } else if (const auto* parsed = std::get_if<cmdline::ParsedValues>(&result)) {
        require(parsed->values.size() == table.size(), "one value per table row");
        for (const cmdline::Option& option : table) {
            if (option.kind == cmdline::OptionKind::Help) continue;
            std::vector<std::string> extended = arguments;
            extended.push_back("--" + std::string(option.longName) + "=");
            const cmdline::ParseResult again = cmdline::parseArguments(table, extended);
            const auto* failure = std::get_if<cmdline::ParseFailure>(&again);
            require(failure && failure->message == "not enough arguments for " + cmdline::displayName(option),
                    "an empty value after \"=\" is reported before a second designation");
        }
        for (std::size_t row = 0; row < table.size(); ++row) {
            const auto& value = parsed->values[row];
            switch (table[row].kind) {
                case cmdline::OptionKind::Help: break;
                case cmdline::OptionKind::String:
                    require(value && std::holds_alternative<std::string>(*value), "a text option has a text");
                    break;
                case cmdline::OptionKind::Integer:
                    require(value && std::holds_alternative<std::int64_t>(*value), "an integer option has an integer");
                    break;
            }
        }
    }
    return 0;
}

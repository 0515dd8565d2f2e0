#include "cmdline/parser.h"

#include <gtest/gtest.h>

#include <array>

namespace lorvantele::cmdline {
namespace {

// The parser's rules on a table of its own: a required string, a string and an integer with
// defaults, behind the help option. (The builder's own command lines are pinned beside its
// option table.)
const std::array<Option, 4> table{
    helpOption(),
    Option{'f', "file", OptionKind::String, true, std::nullopt, "the file"},
    Option{'k', "kind", OptionKind::String, false, OptionValue{"a"}, "its kind"},
    Option{'z', "size", OptionKind::Integer, false, OptionValue{std::int64_t{0}}, "its size"},
};

struct Values {
    std::string file, kind = "a";
    std::int64_t size = 0;
};

struct Case {
    std::vector<std::string> arguments;
    std::optional<Values> values;  // none: a failure, or a help request when `failure` is empty
    std::string failure;
};

const Case cases[] = {
    {{}, std::nullopt, "[-f|--file] is required"},
    {{"-f", "x"}, Values{"x"}, ""},
    {{"--file=x", "-k", "b", "-z", "-5"}, Values{"x", "b", -5}, ""},
    {{"-f=x", "--size=7"}, Values{"x", "a", 7}, ""},
    {{"-f=hi.bin"}, std::nullopt, ""},  // help is looked for first, over whole tokens
    {{"-f", "x", "--help"}, std::nullopt, ""},
    {{"-f"}, std::nullopt, "not enough arguments for -f|--file"},
    {{"--file="}, std::nullopt, "not enough arguments for -f|--file"},
    {{"-f", "x", "-f", "y"}, std::nullopt, "[-f|--file] can only be present once"},
    {{"-f", "x", "-z", "1k"}, std::nullopt, "[-z|--size] bad integer value [1k]"},
    {{"-f", "x", "-zz", "1"}, std::nullopt, "[-z|--size] argument: The parameter must follow"},
    // Options are examined in table order: -f's fault is found before -z's, earlier though it is.
    {{"-zz", "1", "-ff", "x"}, std::nullopt, "[-f|--file] argument: The parameter must follow"},
    // Only the exact forms take their tokens; "-kz 2" sets the size and stays behind.
    {{"-f", "x", "-kz", "2"}, std::nullopt, "unknown arguments -kz 2"},
    {{"-f", "x", "extra", ""}, std::nullopt, "unknown arguments extra"},
};

void PrintTo(const Case& c, std::ostream* out) {
    if (c.arguments.empty()) *out << "(no arguments)";
    for (const auto& a : c.arguments) *out << "[" << a << "] ";
}

class ParserRules : public testing::TestWithParam<Case> {};

TEST_P(ParserRules, HoldOnASmallTable) {
    const Case& c = GetParam();
    const ParseResult result = parseArguments(table, c.arguments);
    if (!c.values && c.failure.empty()) {
        EXPECT_TRUE(std::holds_alternative<HelpRequest>(result));
    } else if (!c.values) {
        const auto* failure = std::get_if<ParseFailure>(&result);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->message, c.failure);
    } else {
        const auto* parsed = std::get_if<ParsedValues>(&result);
        ASSERT_NE(parsed, nullptr) << std::get<ParseFailure>(result).message;
        EXPECT_FALSE(parsed->values[0]);
        EXPECT_EQ(std::get<std::string>(*parsed->values[1]), c.values->file);
        EXPECT_EQ(std::get<std::string>(*parsed->values[2]), c.values->kind);
        EXPECT_EQ(std::get<std::int64_t>(*parsed->values[3]), c.values->size);
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, ParserRules, testing::ValuesIn(cases));

}  // namespace
}  // namespace lorvantele::cmdline

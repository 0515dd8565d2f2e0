/*
 * Runs the tool's own option table through the parser and the usage text, so that a change to a
 * row, a default or the order shows up here. A command line and its expected outcome form one
 * table entry, and the test body picks its checks by the kind of outcome. The remaining tests
 * compare the usage text with a stored file, and the failure report with the plain usage text.
 */
#include "main/option_table.h"

#include <gtest/gtest.h>

#include "cmdline/parser.h"
#include "cmdline/usage.h"
#include "support/files.h"

namespace lorvantele::cmdline {
namespace {

// The builder's command lines: what the build scripts that call it rely on, odd results too.

struct Values {
    // The defaults repeat those of the option table, so ok({"fw.bin"}) also expects sum32, little,
    // 0, 1 and 1. Initialization goes by position: to reach section, a case has to write type and
    // en as well.
    std::string name, type = "sum32", en = "little";
    std::int64_t section = 0, addcheck = 1, addpos = 1;
};

// Either the values of a successful parse, a failure message, or a help request.
struct Expected {
    // Empty for a failure and for a help request alike; help tells the two apart.
    std::optional<Values> values;
    std::string failure;
    bool help = false;
};

Expected ok(Values values) { return {values, "", false}; }
Expected fails(std::string message) { return {std::nullopt, std::move(message), false}; }
Expected help() { return {std::nullopt, "", true}; }

struct Case {
    std::vector<std::string> arguments;
    Expected expected;
};

// Brackets keep empty arguments visible: -n with an empty value gives "[-n] [] ".
std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& a : arguments) text += "[" + a + "] ";
    return text;
}

// Several outcomes follow from the table order, where name comes before type and section. In
// {"-n", "-t"} name takes -t as its value; in {"-s", "-n", "a.bin"} name has already taken its two
// words, and section is left with an empty value. Single-dash words match by their letters: the h
// in -t=sha asks for help, and the t in -e=little runs into the type option. The integer rows
// include both limits of 64 bits, and one above the upper limit is refused.
const Case cases[] = {
    {{}, fails("[-n|--name] is required")},
    {{"-n", "fw.bin"}, ok({"fw.bin"})},
    {{"-n", "fw.bin", "extra"}, fails("unknown arguments extra")},
    {{"extra", "-x"}, fails("[-n|--name] is required")},  // option 1 comes before leftovers
    {{"--name=fw.bin"}, ok({"fw.bin"})},
    {{"-n=fw.bin"}, ok({"fw.bin"})},
    {{"-n=hello.bin"}, help()},  // the key holds no "h"; the whole token does
    {{"-xn=a.bin"}, ok({"a.bin"})},
    {{"--name=fw.bin", "--section=1024"}, ok({"fw.bin", "sum32", "little", 1024})},
    {{"-n", "fw.bin", "-s", "1024", "-t", "crc32", "-e", "big", "-c", "0", "-p", "2"},
     ok({"fw.bin", "crc32", "big", 1024, 0, 2})},
    {{"--name="}, fails("not enough arguments for -n|--name")},
    {{"-n"}, fails("not enough arguments for -n|--name")},
    {{"-n", "a.bin", "-n"}, fails("not enough arguments for -n|--name")},  // before the second-designation test
    {{"-n", "a.bin", "-n", "b.bin"}, fails("[-n|--name] can only be present once")},
    {{"--name=a.bin", "-n"}, fails("[-n|--name] can only be present once")},
    {{"--name=a.bin", "-xnx"}, fails("[-n|--name] can only be present once")},  // a flag after the "=" form
    // After the "=" form, an "=" token with nothing after it lacks a value before it repeats.
    {{"--name=a.bin", "--name="}, fails("not enough arguments for -n|--name")},
    {{"--name=a.bin", "-n="}, fails("not enough arguments for -n|--name")},
    {{"-n=a.bin", "-xn="}, fails("not enough arguments for -n|--name")},
    {{"-n", "a.bin", "-s=1", "--section="}, fails("not enough arguments for -s|--section")},
    {{"-n", "a.bin", "-s=1", "-s="}, fails("not enough arguments for -s|--section")},
    {{"-n", "a.bin", "-t=crc32", "-t="}, fails("not enough arguments for -t|--type")},
    {{"-n", "a.bin", "-s=1", "-s"}, fails("[-s|--section] can only be present once")},
    {{"-n", "a.bin", "-xnx"}, fails("unknown arguments -xnx")},
    {{"-nn", "a.bin"}, fails("[-n|--name] argument: The parameter must follow")},
    {{"-n", "fw.bin", "-e=little"}, fails("[-t|--type] argument: The parameter must follow")},
    {{"-n", "fw.bin", "-e", "little"}, ok({"fw.bin"})},
    {{"-n", "fw.bin", "--en=little"}, ok({"fw.bin"})},
    {{"-n", "a.bin", "-c", "-ss"}, fails("[-s|--section] argument: The parameter must follow")},
    {{"--name=a=b"}, fails("[-n|--name] is required")},  // the key is everything before the last "="
    {{"-n", "a.bin", "-s", "1k"}, fails("[-s|--section] bad integer value [1k]")},
    {{"-n", "a.bin", "-s", "+5", "-c", "007"}, ok({"a.bin", "sum32", "little", 5, 7})},
    {{"-n", "a.bin", "-s", "-1"}, ok({"a.bin", "sum32", "little", -1})},
    {{"-s", "-n", "a.bin"}, fails("[-s|--section] bad integer value []")},  // takes the placeholder
    {{"-t", "-n", "a.bin"}, ok({"a.bin", ""})},
    {{"-n", "a.bin", "-e", "BIG"}, ok({"a.bin", "sum32", "BIG"})},
    {{"-n", "-t"}, ok({"-t"})},
    {{"-xn", "a.bin"}, fails("unknown arguments -xn a.bin")},
    {{"-n", "a.bin", ""}, ok({"a.bin"})},
    {{"-n", ""}, ok({""})},
    {{"-n", "a.bin", "-s", "9223372036854775807"}, ok({"a.bin", "sum32", "little", INT64_MAX})},
    {{"-n", "a.bin", "-s", "-9223372036854775808"}, ok({"a.bin", "sum32", "little", INT64_MIN})},
    {{"-n", "a.bin", "-s", "9223372036854775808"}, fails("[-s|--section] bad integer value [9223372036854775808]")},
    {{"-n", "a.bin", "-s", "0x10"}, fails("[-s|--section] bad integer value [0x10]")},
    {{"-n", "a.bin", "-s", "1_000"}, fails("[-s|--section] bad integer value [1_000]")},
    {{"-n", "a.bin", "-s", " 1"}, fails("[-s|--section] bad integer value [ 1]")},
    {{"-n", "a.bin", "-s", "-"}, fails("[-s|--section] bad integer value [-]")},
    {{"-n", "a.bin", "--section", ""}, fails("[-s|--section] bad integer value []")},

    // The help option is examined first and ends parsing at once.
    {{"-h"}, help()},
    {{"--help"}, help()},
    {{"-xh"}, help()},
    {{"--help=yes"}, help()},
    {{"-xh=1"}, help()},
    {{"-t=sha"}, help()},
    {{"-n", "hello.bin"}, ok({"hello.bin"})},
    {{"bogus", "-s", "1k", "-h"}, help()},  // later failures are never reached
    {{"--help="}, fails("not enough arguments for -h|--help")},
    {{"-h="}, fails("not enough arguments for -h|--help")},
    {{"-xh="}, fails("not enough arguments for -h|--help")},
    {{"-hh"}, fails("[-h|--help] can only be present once")},
    {{"-hh", "-h"}, fails("[-h|--help] can only be present once")},
    {{"-H"}, fails("[-n|--name] is required")},
    {{"-n", "a.bin", "-H", "--HELP"}, fails("unknown arguments -H --HELP")},
};

// googletest finds this by argument-dependent lookup and prints the command line of a case in
// place of the object's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << describe(c.arguments); }

class ParserTable : public testing::TestWithParam<Case> {};

TEST_P(ParserTable, ParsesAsDocumented) {
    const Case& c = GetParam();
    const ParseResult result = parseArguments(optionTable(), c.arguments);
    // Adds the command line to the failures below, whose own text shows just the compared
    // expressions and values.
    SCOPED_TRACE(describe(c.arguments));
    // Help is tested first because help() has no values either and would otherwise pass for an
    // expected failure.
    if (c.expected.help) {
        EXPECT_TRUE(std::holds_alternative<HelpRequest>(result));
    } else if (!c.expected.values) {
        const auto* failure = std::get_if<ParseFailure>(&result);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->message, c.expected.failure);
    } else {
        const auto* parsed = std::get_if<ParsedValues>(&result);
        // The failure's message is read just when the assertion fails, so a refused command line
        // reports why.
        ASSERT_NE(parsed, nullptr) << std::get<ParseFailure>(result).message;
        const Values& v = *c.expected.values;
        // A successful parse leaves the help row empty, while the rows below hold a value even
        // when the command line did not name them: the default.
        EXPECT_FALSE(parsed->values[HelpRow]);
        EXPECT_EQ(std::get<std::string>(*parsed->values[NameRow]), v.name);
        EXPECT_EQ(std::get<std::string>(*parsed->values[TypeRow]), v.type);
        EXPECT_EQ(std::get<std::string>(*parsed->values[EnRow]), v.en);
        EXPECT_EQ(std::get<std::int64_t>(*parsed->values[SectionRow]), v.section);
        EXPECT_EQ(std::get<std::int64_t>(*parsed->values[AddcheckRow]), v.addcheck);
        EXPECT_EQ(std::get<std::int64_t>(*parsed->values[AddposRow]), v.addpos);
    }
}

// The tests are numbered by position, so a case put in the middle renumbers those after it; adding
// at the end keeps the names.
INSTANTIATE_TEST_SUITE_P(Arguments, ParserTable, testing::ValuesIn(cases));

// The build has to define LORVANTELE_TEST_DATA as the folder that holds help.txt.
std::string goldenHelp() { return test::readFile(std::string(LORVANTELE_TEST_DATA) + "/help.txt"); }

// Option names, defaults, help texts and wrapping all end up in this one text, so a change to what
// they print needs help.txt changed with it.
TEST(UsageText, HelpOutputMatchesGoldenFile) {
    // The help request prints the usage text and one more line feed.
    EXPECT_EQ(usageText(programName, programDescription, optionTable(), std::nullopt) + "\n", goldenHelp());
}

TEST(UsageText, FailureReportPutsMessageLineFirst) {
    // The message ends in a line feed, and wrapping measures from the last line feed, so the rest
    // comes out as it does without a message.
    const std::string plain = usageText(programName, programDescription, optionTable(), std::nullopt);
    EXPECT_EQ(usageText(programName, programDescription, optionTable(), "[-n|--name] is required"),
              "[-n|--name] is required\n" + plain);
}

}  // namespace
}  // namespace lorvantele::cmdline

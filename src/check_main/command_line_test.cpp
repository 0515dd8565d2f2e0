#include "check_main/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "check_main/cli_reading.h"
#include "check_main/option_spellings.h"

namespace lorvantele::check {

namespace {

using Arguments = std::vector<std::string>;

std::string shown(const Arguments& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += "[" + argument + "] ";
    return text;
}

}  // namespace

std::string shown(const CommandLine& line) {
    std::string text = "files " + shown(line.files);
    const auto value = [&](const char* name, const std::optional<std::string>& v) {
        if (v) text += std::string(name) + "=[" + *v + "] ";
    };
    value("type", line.type);
    value("order", line.order);
    value("tag", line.tag);
    value("image", line.image);
    value("extract", line.extract);
    value("section", line.section);
    value("marks", line.marks);
    value("whole", line.wholeValue);
    return text + (line.json ? "json " : "") + (line.quiet ? "quiet" : "");
}

// Failures name the values, not the bytes of the object.
void PrintTo(const CommandLine& line, std::ostream* out) { *out << shown(line); }

namespace {

// What the entry does with the arguments: the spellings, then the common forms read directly.
std::optional<CommandLine> readDirectly(const Arguments& arguments) {
    const Result<Arguments> spelled = builderSpellings(arguments);
    return spelled.ok() ? readCommonForms(*spelled) : std::nullopt;
}

// A command line read directly must be read by CLI11 too, to the same values and with nothing
// printed; one left to CLI11 is CLI11's whatever it does with it.
void expectCliAgrees(const Arguments& arguments) {
    const std::optional<CommandLine> direct = readDirectly(arguments);
    if (!direct) return;
    const CliReading byCli = readWithCli(builderSpellings(arguments));
    ASSERT_TRUE(byCli.line) << shown(arguments) << "read directly as " << shown(*direct)
                            << "but CLI11 refuses it: " << byCli.err;
    EXPECT_EQ(*byCli.line, *direct) << shown(arguments) << "directly " << shown(*direct) << "; CLI11 "
                                    << shown(*byCli.line);
    EXPECT_EQ(byCli.out + byCli.err, "") << shown(arguments);
}

// Every option in every spelling, good and bad values, flags, and FILE names odd and plain.
const std::vector<std::string> tokens = {
    // The options alone, their values to follow.
    "-t", "--type", "-e", "--en", "-s", "--section", "-c", "--addcheck", "-p", "--addpos", "-x", "--extract",
    "--tag", "--image",
    // Joined to their values.
    "-t=crc32", "--type=sum32", "--type=CRC32", "-e=big", "--en=little", "-s=0", "--section=-1", "-s=1k",
    "-c=1", "--addcheck=+01", "-p=2", "--addpos=x", "-x-", "-xout", "--extract=-", "--extract=--json",
    "--tag=0123ABCD", "--tag=0123abc", "--tag=", "--image=img", "--image=", "--image=-q",
    // Flags and what is not an option of this program, or not one in this form.
    "--json", "-q", "--quiet", "-qq", "-h", "--help", "--version", "--", "-", "--jsonx", "--ty=crc32",
    "--json=true", "-T", "--tags=0123abcd",
    // Values and FILEs.
    "crc32", "sum32", "big", "little", "1", "0", "-1", "007", "0123abcd", "deadbeef0", "a=b", "/x", "", "f",
    "g.bin", " f", "crc32 ",
};

TEST(CommandLine, directReadingAgreesWithCliOnEveryShortCommandLine) {
    const std::size_t n = tokens.size();
    for (std::size_t length = 1; length <= 3; ++length) {
        std::vector<std::size_t> at(length, 0);
        for (;;) {
            Arguments arguments;
            for (const std::size_t i : at) arguments.push_back(tokens[i]);
            expectCliAgrees(arguments);
            if (testing::Test::HasFailure()) return;
            std::size_t digit = 0;
            while (digit < length && ++at[digit] == n) at[digit++] = 0;
            if (digit == length) break;
        }
    }
}

// Longer command lines drawn from the same tokens, mostly from those that make a well-formed
// line, so that many are read directly; a fixed seed keeps every run the same.
TEST(CommandLine, directReadingAgreesWithCliOnLongerCommandLines) {
    const std::vector<std::string> wellFormed = {
        "-t", "crc32", "-e=big", "--en", "little", "-s", "1024", "-c", "1", "-p=0", "--tag", "0123ABCD",
        "--image", "img", "--json", "-q", "--quiet", "-x", "-", "-xout", "f", "g.bin", "a=b", "/x", "--",
    };
    std::uint64_t state = 0x2545f4914f6cdd1dULL;
    const auto next = [&state](std::size_t below) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::size_t>(state % below);
    };
    for (int round = 0; round < 20000; ++round) {
        Arguments arguments;
        const std::size_t length = 4 + next(7);
        for (std::size_t i = 0; i < length; ++i) {
            arguments.push_back(next(4) == 0 ? tokens[next(tokens.size())] : wellFormed[next(wellFormed.size())]);
        }
        expectCliAgrees(arguments);
        if (testing::Test::HasFailure()) return;
    }
}

// The forms users and scripts write are read without CLI11: the README's examples, the
// benchmarks' and the CMake package's checks, which pass the FILE after "--".
TEST(CommandLine, commonFormsAreReadDirectly) {
    const Arguments lines[] = {
        {"fw.bin.crc32[095dfdec]"},
        {"-q", "-t", "crc32", "-s", "1024", "-c", "1", "-p", "1", "fw.bin.crc32[095dfdec]", "g.bin.crc32[00000000]"},
        {"-x", "fw.bin", "fw.bin.crc32[095dfdec]"},
        {"-x", "-", "fw.bin.crc32[095dfdec]"},
        {"--extract=out", "a.crc32", "b.crc32"},
        {"--tag", "095dfdec", "bad.crc32"},
        {"-e", "little", "-s", "0", "-c", "1", "image.crc32[0a0b0c0d]"},
        {"-e", "little", "-s", "1024", "-p", "1", "-c", "1", "image.crc32[0a0b0c0d]"},
        {"-t=sum32", "-e=big", "--section", "4096", "--addpos=0", "--addcheck", "0", "f"},
        {"--json", "--image", "fw.bin", "--quiet", "f"},
        {"--", "f"},
        {"-t", "crc32", "-e", "little", "-s", "1024", "-p", "1", "-c", "1", "--tag", "095dfdec", "--", "-fw.bin.crc32",
         "--json"},
    };
    for (const Arguments& arguments : lines) {
        const std::optional<CommandLine> direct = readDirectly(arguments);
        ASSERT_TRUE(direct) << shown(arguments);
        const CliReading byCli = readWithCli(builderSpellings(arguments));
        ASSERT_TRUE(byCli.line) << shown(arguments);
        EXPECT_EQ(*direct, *byCli.line) << shown(arguments);
    }
}

// What is left to CLI11, each for a reason of its own.
TEST(CommandLine, doubtfulFormsAreLeftToCli) {
    const Arguments lines[] = {
        {},                                   // no FILE: CLI11 says so
        {"-t", "crc32"},                      // still no FILE
        {"-t", "crc32", "-t", "crc32", "f"},  // an option twice
        {"-q", "--quiet", "f"},               // a flag twice
        {"-t", "md5", "f"},                   // a value its check refuses
        {"--section=1k", "f"},
        {"--tag", "0123abc", "f"},
        {"--tag", "-q", "f"},  // a value that looks like an option
        {"--image", "--", "f"},
        {"--"},      // no FILE after it either
        {"--", ""},  // an empty FILE
        {"-h"},
        {"--help", "f"},
        {"--version"},
        {"--jsonx", "f"},  // not an option of this program
        {"-qq", "f"},      // flags run together
        {"-", "f"},        // standard input is no FILE here
        {"", "f"},
        {"-x", "-", "a", "b"},  // the image of two FILEs on one stream
    };
    for (const Arguments& arguments : lines) EXPECT_FALSE(readDirectly(arguments)) << shown(arguments);
}

}  // namespace
}  // namespace lorvantele::check

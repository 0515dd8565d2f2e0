#include "check_main/option_spellings.h"

#include <gtest/gtest.h>

namespace lorvantele::check {
namespace {

using Arguments = std::vector<std::string>;

struct Row {
    Arguments given;
    Arguments spelled;    // what the parser is given
    std::string refusal;  // or why the arguments are refused
};

const Row rows[] = {
    // The builder's forms, for every option that takes a value.
    {{"-t", "crc32"}, {"--type=crc32"}, ""},
    {{"-t=crc32"}, {"--type=crc32"}, ""},
    {{"--type", "crc32"}, {"--type=crc32"}, ""},
    {{"--type=crc32"}, {"--type=crc32"}, ""},
    {{"-e", "big"}, {"--en=big"}, ""},
    {{"-e=little"}, {"--en=little"}, ""},
    {{"--en", "little"}, {"--en=little"}, ""},
    {{"-s", "1024"}, {"--section=1024"}, ""},
    {{"-s=0004"}, {"--section=0004"}, ""},
    {{"--section", "-1"}, {"--section=-1"}, ""},
    {{"-c", "1"}, {"--addcheck=1"}, ""},
    {{"-c=+1"}, {"--addcheck=+1"}, ""},
    {{"--addcheck=0"}, {"--addcheck=0"}, ""},
    {{"-p", "1"}, {"--addpos=1"}, ""},
    {{"--addpos", "2"}, {"--addpos=2"}, ""},
    // The value is the next argument whatever it looks like.
    {{"-t", "-q", "f"}, {"--type=-q", "f"}, ""},
    {{"--type", "--json"}, {"--type=--json"}, ""},
    // A value run into the letter: the builder refuses it, so the checker does.
    {{"-tcrc32"}, {}, "-tcrc32: write -t apart, as -t VALUE, -t=VALUE, --type=VALUE or --type VALUE"},
    {{"-elittle"}, {}, "-elittle: write -e apart, as -e VALUE, -e=VALUE, --en=VALUE or --en VALUE"},
    {{"-s1024"}, {}, "-s1024: write -s apart, as -s VALUE, -s=VALUE, --section=VALUE or --section VALUE"},
    {{"-c1"}, {}, "-c1: write -c apart, as -c VALUE, -c=VALUE, --addcheck=VALUE or --addcheck VALUE"},
    {{"-p01"}, {}, "-p01: write -p apart, as -p VALUE, -p=VALUE, --addpos=VALUE or --addpos VALUE"},
    // -x is the checker's own and takes its PATH run in too.
    {{"-xout.bin"}, {"--extract=out.bin"}, ""},
    {{"-x", "-"}, {"--extract=-"}, ""},
    {{"-qx", "o"}, {}, "-qx: write -x apart, as -x VALUE, -x=VALUE, -xVALUE, --extract=VALUE or --extract VALUE"},
    // Flags run together, never with an option that takes a value.
    {{"-qh"}, {"-qh"}, ""},
    {{"-qt", "sum32"}, {}, "-qt: write -t apart, as -t VALUE, -t=VALUE, --type=VALUE or --type VALUE"},
    // Empty values name nothing.
    {{"-t="}, {}, "--type: the value is empty"},
    {{"--section", ""}, {}, "--section: the value is empty"},
    // A missing value is the parser's to report; the long-only options keep their values.
    {{"-t"}, {"-t"}, ""},
    {{"--tag", "-x"}, {"--tag", "-x"}, ""},
    {{"--image", "--", "f"}, {"--image", "--", "f"}, ""},
    // After -- nothing is an option; FILEs and - pass as they are.
    {{"--", "-tcrc32"}, {"--", "-tcrc32"}, ""},
    {{"f.bin", "-"}, {"f.bin", "-"}, ""},
    {{"--json", "--quiet"}, {"--json", "--quiet"}, ""},
};

TEST(OptionSpellings, TakesTheBuildersFormsAndRefusesOthers) {
    for (const Row& row : rows) {
        std::string shown;
        for (const std::string& argument : row.given) shown += "[" + argument + "]";
        SCOPED_TRACE(shown);
        const Result<Arguments> spelled = builderSpellings(row.given);
        if (row.refusal.empty()) {
            ASSERT_TRUE(spelled.ok()) << spelled.failure().text;
            EXPECT_EQ(*spelled, row.spelled);
        } else {
            ASSERT_FALSE(spelled.ok());
            EXPECT_EQ(spelled.failure().text, row.refusal);
        }
    }
}

}  // namespace
}  // namespace lorvantele::check

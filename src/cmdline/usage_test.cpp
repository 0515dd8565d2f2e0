/*
 * Pins the wrapping rules at the limits where one more byte changes the outcome. A table of help
 * texts goes through the whole usage text with a single option, and the Arguments block is
 * compared up to the end of the string. Two further tests call the wrapping step directly, to
 * start from a line of a chosen length.
 */
#include "cmdline/usage.h"

#include <gtest/gtest.h>

#include <array>

namespace lorvantele::cmdline {
namespace {

// Help lines after the 17-byte column of a one-option table named "addcheck".
struct WrapCase {
    const char* what;
    std::string help;
    std::string expectedLine;  // the option's lines in the Arguments block
};

const std::string column = "  -c  --addcheck ";  // 17 bytes
const std::string continuation(18, ' ');

// The first row ends at 17 + 1 + 61 = 79 bytes and stays; one more byte makes 80. In the second
// row the words reach 48, then 69, and the last would reach 80, so it wraps.
const WrapCase wrapCases[] = {
    {"61 bytes fit on the line", std::string(61, 'a'), column + " " + std::string(61, 'a')},
    {"62 bytes split at their spaces, words staying while the line stays under 80 bytes",
     std::string(30, 'a') + " " + std::string(20, 'b') + " " + std::string(10, 'c'),
     column + " " + std::string(30, 'a') + " " + std::string(20, 'b') + "\n" + continuation + std::string(10, 'c')},
    {"no space: the whole text moves to the next line", std::string(70, 'x'),
     column + "\n" + continuation + std::string(70, 'x')},
    {"consecutive spaces give empty words", std::string(60, 'a') + "  " + std::string(5, 'b'),
     column + " " + std::string(60, 'a') + " " + "\n" + continuation + std::string(5, 'b')},
    {"a long description runs over several lines",
     std::string(50, 'a') + " " + std::string(50, 'b') + " " + std::string(50, 'c'),
     column + " " + std::string(50, 'a') + "\n" + continuation + std::string(50, 'b') + "\n" + continuation +
         std::string(50, 'c')},
};

void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.what; }

class WrapTable : public testing::TestWithParam<WrapCase> {};

TEST_P(WrapTable, ArgumentsBlockWrapsAsDocumented) {
    const WrapCase& c = GetParam();
    // Required, so helpLine adds no default and the help bytes are exactly those of the case.
    const std::array<Option, 1> table{Option{'c', "addcheck", OptionKind::Integer, true, std::nullopt, c.help}};
    const std::string text = usageText("P", "d", table, std::nullopt);
    const std::string block = "Arguments:\n\n";
    const std::size_t start = text.find(block) + block.size();
    EXPECT_EQ(text.substr(start), c.expectedLine + "\n\n") << c.what;
}

INSTANTIATE_TEST_SUITE_P(Usage, WrapTable, testing::ValuesIn(wrapCases));

TEST(WrapAppend, LongUsageFormSplitsAtItsSpace) {
    // The usage line breaks inside "[-c|--addcheck <integer>]" when the whole form does not fit.
    std::string text = "usage: Lorvantele" + std::string(43, 'x');  // 60 bytes
    // 60 + 1 + 25 = 86 does not fit; the first word ends at 75 and stays, the second would end at
    // 86.
    wrapAppend(text, "[-c|--addcheck <integer>]", 17, true);
    EXPECT_EQ(text, "usage: Lorvantele" + std::string(43, 'x') + " [-c|--addcheck\n" + std::string(18, ' ') +
                        "<integer>]");
}

TEST(WrapAppend, NoSplitWhenLineIsAlreadyLong) {
    std::string text(72, 'x');
    // At 72 bytes, 80 - 72 = 8 is not above 8, so the piece moves whole, though its first word
    // alone would fit.
    wrapAppend(text, "a bbbbbbbb", 4, true);
    EXPECT_EQ(text, std::string(72, 'x') + "\n     a bbbbbbbb");
}

}  // namespace
}  // namespace lorvantele::cmdline

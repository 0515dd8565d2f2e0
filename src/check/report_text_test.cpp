#include "check/report_text.h"

#include <gtest/gtest.h>

namespace lorvantele::check {
namespace {

struct EscapeCase {
    const char* name;
    std::string line;
    std::string escaped;
};

// A name cannot move the cursor or rewrite the line: every control character and DEL is
// escaped, with the leading backslash that says the line is.
const EscapeCase escapeCases[] = {
    {"plain", "fw.bin.sum32[00000000]: OK", "fw.bin.sum32[00000000]: OK"},
    {"line feed", "a\nb: OK", "\\a\\nb: OK"},
    {"backslash", "a\\b: OK", "\\a\\\\b: OK"},
    {"carriage return", "a\rb: OK", "\\a\\rb: OK"},
    {"tab", "a\tb: OK", "\\a\\tb: OK"},
    {"escape", "a\x1b[2Kb: OK", "\\a\\x1b[2Kb: OK"},
    {"bell and DEL", std::string("a\a\x7f") + "b", "\\a\\x07\\x7fb"},
    {"all at once", "\\\n\r\x01", "\\\\\\\\n\\r\\x01"},
    // Bytes past ASCII are letters of some encoding, not controls.
    {"UTF-8", "固件.bin", "固件.bin"},
};

TEST(ReportText, EscapedLine) {
    for (const EscapeCase& c : escapeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapedLine(c.line), c.escaped);
    }
}

}  // namespace
}  // namespace lorvantele::check

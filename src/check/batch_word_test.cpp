#include "check/batch_word.h"

#include <gtest/gtest.h>

#include <string>

namespace lorvantele::check {
namespace {

struct Word {
    const char* text;
    const char* expected;
};

TEST(BatchWord, QuotesWhatCmdOrTheArgumentRulesWouldRead) {
    const Word words[] = {
        {"fw.bin", "fw.bin"},
        {"C:\\fw\\app.bin", "C:\\fw\\app.bin"},
        {"./-hw.bin", "./-hw.bin"},
        {"\xe5\x9b\xba\xe4\xbb\xb6.bin", "\xe5\x9b\xba\xe4\xbb\xb6.bin"},  // non-ASCII letters are plain
        {"", "\"\""},
        {"my fw.bin", "\"my fw.bin\""},
        {"a&b.bin", "\"a&b.bin\""},
        {"a^b|c<d>e(f).bin", "\"a^b|c<d>e(f).bin\""},
        {"100%.bin", "\"100%%.bin\""},
        {"%PATH%", "\"%%PATH%%\""},
        {"it's.bin", "\"it's.bin\""},
        {"a!b.bin", "\"a!b.bin\""},
        {"a,b;c=d.bin", "\"a,b;c=d.bin\""},
        // Backslashes are doubled only before a quote: the closing one, or one in the text.
        {"my dir\\", "\"my dir\\\\\""},
        {"my dir\\x", "\"my dir\\x\""},
        {"a\"b", "\"a\"\\^\"\"b\""},
        {"a\\\"b", "\"a\\\\\"\\^\"\"b\""},
    };
    for (const Word& word : words) EXPECT_EQ(batchWord(word.text), word.expected) << word.text;
}

}  // namespace
}  // namespace lorvantele::check

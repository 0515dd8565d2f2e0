#include "check/json_report.h"

#include <gtest/gtest.h>

namespace lorvantele::check {
namespace {

FoundLayout sections(std::uint64_t size, bool marks, bool whole, std::uint64_t image) {
    UpgradeLayout layout{record::RecordLayout{size, marks, record::ByteOrder::Little}, whole};
    return FoundLayout{layout, image, record::sectionCount(image, layout.records), 0};
}

// Each line printed must parse back and carry what a script reads: the status, the layout in
// numbers, the problem's place, the candidates with what tells them apart.
TEST(JsonReport, LinesParseBack) {
    FileReport ok;
    ok.status = FileReport::Status::Ok;
    ok.file = "fw.bin.crc32[095dfdec]";
    ok.type = "crc32";
    ok.imageName = "fw.bin";
    ok.layouts = {sections(1024, true, true, 3048)};
    const auto okLine = nlohmann::json::parse(jsonLine(ok, {}));
    EXPECT_EQ(okLine["status"], "ok");
    EXPECT_EQ(okLine["layout"]["section"], 1024);
    EXPECT_EQ(okLine["layout"]["sections"], 3);
    EXPECT_EQ(okLine["layout"]["command"], "lorvantele -n fw.bin -t crc32 -s 1024");

    FileReport failed = ok;
    failed.status = FileReport::Status::Failed;
    failed.problem = Problem{Problem::Kind::WrongIndex, 2, 2074, "0200", "0300"};
    const auto failedLine = nlohmann::json::parse(jsonLine(failed, {}));
    EXPECT_EQ(failedLine["status"], "failed");
    EXPECT_EQ(failedLine["problem"]["section"], 2);
    EXPECT_EQ(failedLine["problem"]["offset"], 2074);
    EXPECT_EQ(failedLine["problem"]["message"], "section 2 at offset 2074: wrong index, expected 0200, found 0300");

    FileReport ambiguous = ok;
    ambiguous.status = FileReport::Status::Unchecked;
    ambiguous.ambiguous = true;
    ambiguous.reason = "ambiguous layout";
    ambiguous.layouts = {sections(0, false, true, 4), sections(4, false, false, 4)};
    const auto ambiguousLine = nlohmann::json::parse(jsonLine(ambiguous, {}));
    EXPECT_EQ(ambiguousLine["status"], "ambiguous");
    ASSERT_EQ(ambiguousLine["candidates"].size(), 2u);
    EXPECT_EQ(ambiguousLine["candidates"][0]["tellingOptions"], "-s 0 -c 1");
    EXPECT_EQ(ambiguousLine["candidates"][1]["tellingOptions"], "-s 4 -c 0 -p 0");

    FileReport error;
    error.file = "gone.crc32";
    error.reason = "stat gone.crc32: No such file or directory";
    const auto errorLine = nlohmann::json::parse(jsonLine(error, {}));
    EXPECT_EQ(errorLine["status"], "error");
    EXPECT_EQ(errorLine["reason"], error.reason);
}

// A failed file's layout.value is what its tag states, or null: never a value made up from
// bytes that are not known to be a whole value. A file whose image only differs from --image
// fits, and its whole value is its own.
TEST(JsonReport, FailedValueIsTheTagOrNull) {
    FileReport failed;
    failed.status = FileReport::Status::Failed;
    failed.file = "fw.bin.crc32[095dfdec]";
    failed.type = "crc32";
    failed.imageName = "fw.bin";
    failed.layouts = {sections(1024, true, true, 3048)};
    failed.problem = Problem{Problem::Kind::WrongCheckValue, 0, 1028, "00000000", "11111111"};
    struct Case {
        const char* name;
        std::string tag;
        Problem::Kind kind;
        std::uint32_t wholeValue;
        nlohmann::json value;
    };
    const Case cases[] = {
        {"tagged", "095dfdec", Problem::Kind::WrongCheckValue, 0, "095dfdec"},
        {"untagged", "", Problem::Kind::WrongCheckValue, 0, nullptr},
        {"image differs", "095dfdec", Problem::Kind::ImageDiffers, 0xecfd5d09, "095dfdec"},
        {"image differs, untagged", "", Problem::Kind::ImageDiffers, 0x01020304, "04030201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileReport report = failed;
        report.tag = c.tag;
        report.problem->kind = c.kind;
        report.layouts.front().wholeValue = c.wholeValue;
        EXPECT_EQ(nlohmann::json::parse(jsonLine(report, {}))["layout"]["value"], c.value);
    }
}

// A name is bytes: one that is not UTF-8 gives a line with U+FFFD in its place, not an abort.
TEST(JsonReport, NameNotUtf8IsReplaced) {
    FileReport error;
    error.file = "fw\xff\xc3.crc32";
    error.reason = "stat fw\xff\xc3.crc32: No such file or directory";
    const std::string line = jsonLine(error, {});
    EXPECT_EQ(line.back(), '\n');
    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["file"], "fw\xef\xbf\xbd\xef\xbf\xbd.crc32");
}

}  // namespace
}  // namespace lorvantele::check

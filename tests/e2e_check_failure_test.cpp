// The checker's FAILED reports with nothing given, against files made the plain way: the layout
// the file's own marks or records show, its first problem and where, in the file's byte order;
// and what standard output gets before the verdict.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_runner.h"
#include "support/reference_encoder.h"
#include "support/test_support.h"

namespace lorvantele::e2e {
namespace {

using test::CheckType;

const RunOptions checker{.program = Program::Checker};
const std::string image = test::randomText(3000, 11);
constexpr std::size_t section = 1024;

struct Damage {
    CheckType type;
    bool marks;
    bool big;
    std::size_t section;  // 0, 1 or 2, the last (952 bytes)
};

std::string orderName(bool big) { return big ? "big" : "little"; }

std::string rowName(const testing::TestParamInfo<Damage>& info) {
    const Damage& d = info.param;
    return std::string(test::typeName(d.type)) + (d.marks ? "_marks_" : "_noMarks_") + orderName(d.big) + "_section" +
           std::to_string(d.section);
}

std::string layoutWords(CheckType type, bool marks, bool big) {
    return std::string(test::typeName(type)) + ", " + orderName(big) + "-endian, 3 sections of 1024 bytes " +
           (marks ? "with" : "without") + " mark and index, whole value appended; image 3000 bytes";
}

class CheckFailedDamage : public testing::TestWithParam<Damage> {};

// A byte of a section's data flipped: that section's check value is the first problem, and the
// layout is the one the file was made in, whichever section it is (the first one's record no
// longer checks, so only the later marks or records show the layout).
TEST_P(CheckFailedDamage, NamesTheSectionInTheLayoutItShows) {
    const Damage& d = GetParam();
    const test::ReferenceFile made = test::encodeUpgrade(image, {d.type, section, d.marks, d.big, true});
    const std::size_t record = section + (d.marks ? 8 : 4);
    const std::size_t start = d.section * section;
    const std::size_t length = std::min(section, image.size() - start);
    std::string damagedImage = image;
    damagedImage[start + 100] = static_cast<char>(damagedImage[start + 100] ^ 0x21);
    std::string bytes = made.bytes;
    bytes[d.section * record + 100] = static_cast<char>(bytes[d.section * record + 100] ^ 0x21);
    const std::string name = std::string("fw.bin.") + test::typeName(d.type) + "[" + made.tag + "]";
    TempDir folder;
    writeFile(folder.path() / name, bytes);
    const RunResult run = runTool(folder.path(), {name}, checker);
    const std::uint32_t expected = test::plainValue(d.type, std::string_view(damagedImage).substr(start, length));
    const std::uint32_t found = test::plainValue(d.type, std::string_view(image).substr(start, length));
    const std::size_t offset = d.section * record + length + (d.marks ? 4 : 0);
    EXPECT_EQ(run.out, name + ": FAILED section " + std::to_string(d.section) + " at offset " + std::to_string(offset) +
                           ": wrong check value, expected " + test::hexTag(expected, d.big) + ", found " +
                           test::hexTag(found, d.big) + " (" + layoutWords(d.type, d.marks, d.big) + ")\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(filesIn(folder.path()), (std::map<std::string, std::string>{{name, bytes}}));
}

std::vector<Damage> damages() {
    std::vector<Damage> all;
    for (const CheckType type : {CheckType::Crc32, CheckType::Sum32}) {
        for (const bool marks : {true, false}) {
            for (const bool big : {false, true}) {
                for (const std::size_t s : {0, 1, 2}) all.push_back({type, marks, big, s});
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, CheckFailedDamage, testing::ValuesIn(damages()), rowName);

struct Row {
    const char* name;
    std::map<std::string, std::string> given;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
    std::optional<Platform> only{};
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const test::ReferenceFile bigEndian = test::encodeUpgrade(image, {CheckType::Sum32, section, true, true, true});
const std::string bigName = "fw.bin.sum32[" + bigEndian.tag + "]";
const std::uint32_t firstValue = test::plainValue(CheckType::Sum32, std::string_view(image).substr(0, section));

// Damage in section 1 of a file made -s 1024: what its JSON says of the whole value.
const test::ReferenceFile littleEndian = test::encodeUpgrade(image, {CheckType::Sum32, section, true, false, true});
std::string damagedInSection1() {
    std::string bytes = littleEndian.bytes;
    bytes[1032 + 10] = static_cast<char>(bytes[1032 + 10] ^ 1);
    return bytes;
}
const std::uint32_t secondValue = test::plainValue(CheckType::Sum32, std::string_view(image).substr(section, section));
std::uint32_t damagedSecondValue() {
    std::string data = image.substr(section, section);
    data[10] = static_cast<char>(data[10] ^ 1);
    return test::plainValue(CheckType::Sum32, data);
}
std::string jsonFailed(const std::string& file, const std::string& value, const std::string& tag) {
    const std::string expected = test::hexTag(damagedSecondValue(), false);
    const std::string message = "section 1 at offset 2060: wrong check value, expected " + expected + ", found " +
                                test::hexTag(secondValue, false);
    return R"({"file":")" + file + R"(","fileSize":3028,"layout":{"command":"lorvantele -n fw.bin -s 1024",)"
           R"("description":"sum32, little-endian, 3 sections of 1024 bytes with mark and index, whole value appended; )"
           R"(image 3000 bytes","imageSize":3000,"marks":true,"order":"little","section":1024,"sections":3,)"
           R"("type":"sum32","value":)" + value + R"(,"wholeValue":true},"problem":{"expected":")" +
           expected + R"(","found":")" + test::hexTag(secondValue, false) +
           R"(","message":")" + message + R"(","offset":2060,"section":1},"status":"failed")" + tag + "}\n";
}

const std::string bigImage = test::randomText(3'000'000, 12);
const test::ReferenceFile bigUpgrade = test::encodeUpgrade(bigImage, {CheckType::Crc32, 65536, true, false, true});
const std::string bigUpgradeName = "big.bin.crc32[" + bigUpgrade.tag + "]";
std::string lateDifference() {
    std::string other = bigImage;
    other[2'900'000] = static_cast<char>(other[2'900'000] ^ 0x10);
    return other;
}
std::string hex2(char c) { return test::hexTag(static_cast<unsigned char>(c), true).substr(6); }

const std::string controlName = std::string("a\tb\x1b[2K\r\x7f") + ".bin.sum32[26010000]";

const Row rows[] = {
    // Checked in the order given, a file of the other order fails, and the report says so.
    {"CheckOtherByteOrderFits", {{bigName, bigEndian.bytes}}, {"-e", "little", bigName},
     bigName + ": FAILED section 0 at offset 1028: wrong check value, expected " + test::hexTag(firstValue, false) +
         ", found " + test::hexTag(firstValue, true) + " (" + layoutWords(CheckType::Sum32, true, false) +
         "); the file fits this layout in big-endian order: give -e big\n",
     "", 1},
    // JSON layout.value of a failed file: the tag's value, or null where the name has none.
    {"CheckJsonFailedValueIsTheTag", {{"fw.bin.sum32[" + littleEndian.tag + "]", damagedInSection1()}},
     {"--json", "fw.bin.sum32[" + littleEndian.tag + "]"},
     jsonFailed("fw.bin.sum32[" + littleEndian.tag + "]", "\"" + littleEndian.tag + "\"",
                R"(,"tag":")" + littleEndian.tag + "\""),
     "", 1},
    {"CheckJsonFailedValueNullWithoutTag", {{"fw.bin.sum32", damagedInSection1()}}, {"--json", "fw.bin.sum32"},
     jsonFailed("fw.bin.sum32", "null", ""), "", 1},
    // A 0-byte file under a tag holds no layout: none is described.
    {"CheckEmptyFileUnderATag", {{"z.crc32[095dfdec]", ""}}, {"z.crc32[095dfdec]"},
     "z.crc32[095dfdec]: FAILED at offset 0: file cut short by 4 bytes: the whole value is missing\n", "", 1},
    // Standard output gets nothing of a file whose image differs late from --image.
    {"CheckImageDiffersLateWritesNothing", {{bigUpgradeName, bigUpgrade.bytes}, {"other.bin", lateDifference()}},
     {"--image", "other.bin", "-x", "-", bigUpgradeName}, "",
     bigUpgradeName + ": FAILED the image differs from other.bin at byte 2900000, expected " +
         hex2(lateDifference()[2'900'000]) + ", found " + hex2(bigImage[2'900'000]) +
         " (crc32, little-endian, 46 sections of 65536 bytes with mark and index, whole value appended; image 3000000 "
         "bytes)\n",
     1},
    // Control characters and DEL in a name are escaped, so the line cannot be rewritten.
    {"CheckControlCharactersInName", {{controlName, "abc" + hexBytes("26010000")}}, {controlName},
     "\\a\\tb\\x1b[2K\\r\\x7f.bin.sum32[26010000]: OK sum32, little-endian, whole file, whole value appended; image 3 "
     "bytes; made by lorvantele -n 'a\\tb\\x1b[2K\\r\\x7f.bin'\n",
     "", 0, Platform::Posix},
};

class CheckFailedRows : public testing::TestWithParam<Row> {};

TEST_P(CheckFailedRows, OutputsStatusAndFiles) {
    const Row& row = GetParam();
    if (row.only && *row.only != toolPlatform()) GTEST_SKIP() << "a row for the other platform";
    TempDir folder;
    for (const auto& [path, bytes] : row.given) writeFile(folder.path() / path, bytes);
    const RunResult run = runTool(folder.path(), row.arguments, checker);
    EXPECT_TRUE(run.out == row.out) << testing::PrintToString(run.out.substr(0, 400));
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(run.status, row.status);
    EXPECT_TRUE(filesIn(folder.path()) == row.given);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckFailedRows, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvantele::e2e

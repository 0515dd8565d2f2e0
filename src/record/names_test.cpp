#include "record/names.h"

#include <gtest/gtest.h>

namespace lorvantele::record {
namespace {

struct BaseNameCase {
    const char* path;
    const char* base;
};

const BaseNameCase baseNameCases[] = {
    {"fw.bin", "fw.bin"},
    {"fw/app.bin", "app.bin"},
    {"fw\\app.bin", "app.bin"},
    {"/abs/dir\\mixed/app.bin", "app.bin"},
    {"fw/", "fw"},
    {"fw\\\\//", "fw"},                    // trailing separators of both kinds
    {"C:fw.bin", "fw.bin"},                // a drive-relative path
    {"C:\\fw\\app.bin", "app.bin"},
    {"C:", "\\"},                          // nothing but a volume
    {"C:\\", "\\"},
    {"c:/", "\\"},
    {"/", "\\"},
    {"\\\\", "\\"},
    {"\\\\server\\share", "\\"},           // a share is a volume, never an element
    {"\\\\server\\share\\", "\\"},
    {"\\\\server\\share\\fw.bin", "fw.bin"},
    {"//server/share/dir/fw.bin", "fw.bin"},
    {"\\\\?\\C:\\fw.bin", "fw.bin"},       // device path prefixes
    {"\\\\?\\C:\\", "\\"},
    {"\\\\.\\COM1", "\\"},
    {"\\\\?\\UNC\\server\\share\\fw.bin", "fw.bin"},
    {"\\\\?\\UNC\\server\\share", "\\"},
    {"", "."},
    {".", "."},
    {"..", ".."},
    {"1:fw.bin", "1:fw.bin"},              // only a letter makes a drive
};

void PrintTo(const BaseNameCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }

class BaseNames : public testing::TestWithParam<BaseNameCase> {};

TEST_P(BaseNames, FollowsWindowsPathRules) {
    EXPECT_EQ(baseName(GetParam().path), GetParam().base) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Paths, BaseNames, testing::ValuesIn(baseNameCases));

TEST(Names, WorkingAndFinalNames) {
    EXPECT_EQ(workingName("fw\\app.bin", "crc32"), "app.bin.crc32");
    EXPECT_EQ(finalName("app.bin.crc32", "2639f4cb"), "app.bin.crc32[2639f4cb]");
}

TEST(Names, HexTagFollowsByteOrder) {
    EXPECT_EQ(hexTag(0x126, ByteOrder::Little), "26010000");
    EXPECT_EQ(hexTag(0x126, ByteOrder::Big), "00000126");
    EXPECT_EQ(hexTag(0xCBF43926, ByteOrder::Little), "2639f4cb");
    EXPECT_EQ(hexTag(0, ByteOrder::Big), "00000000");
}

struct UpgradeNameCase {
    const char* path;
    const char* image;
    const char* type;
    const char* tag;
};

const UpgradeNameCase upgradeNameCases[] = {
    {"fw.bin.crc32[095dfdec]", "fw.bin", "crc32", "095dfdec"},
    {"out/fw.bin.sum32[26010000]", "fw.bin", "sum32", "26010000"},
    {"fw.bin.crc32[095DFDEC]", "fw.bin", "crc32", "095dfdec"},  // either case, kept lowercase
    {"fw.bin.crc32", "fw.bin", "crc32", ""},                      // a working file
    {"fw.crc32[0000000g]", "fw", "crc32[0000000g]", ""},          // not a tag: part of the type
    {"fw.bin.crc32[123]", "fw.bin", "crc32[123]", ""},
    {"image[095dfdec]", "image", "", "095dfdec"},                 // no type in the name
    {"image", "image", "", ""},
    {".crc32[095dfdec]", "", "crc32", "095dfdec"},
    {"C:\\up\\fw.bin.md5[00000000]", "fw.bin", "md5", "00000000"},
};

class UpgradeNames : public testing::TestWithParam<UpgradeNameCase> {};

TEST_P(UpgradeNames, SplitIntoImageTypeAndTag) {
    const UpgradeName name = parseUpgradeName(GetParam().path);
    EXPECT_EQ(name.image, GetParam().image);
    EXPECT_EQ(name.type, GetParam().type);
    EXPECT_EQ(name.tag, GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(Names, UpgradeNames, testing::ValuesIn(upgradeNameCases));

TEST(Names, NormalHexTag) {
    EXPECT_EQ(normalHexTag("AbCdEf01"), "abcdef01");
    EXPECT_EQ(normalHexTag("abcdef0"), "");
    EXPECT_EQ(normalHexTag("abcdef012"), "");
    EXPECT_EQ(normalHexTag("abcdefg1"), "");
}

// Reports show bytes as the file holds them: two lowercase digits a byte, in order; the tag is
// the whole value's bytes in its order.
TEST(Names, HexBytesInTheirOrder) {
    const std::byte bytes[] = {std::byte{0xAA}, std::byte{0x01}, std::byte{0x00}, std::byte{0xFF}};
    EXPECT_EQ(hexBytes(bytes), "aa0100ff");
    EXPECT_EQ(hexBytes({}), "");
    EXPECT_EQ(hexTag(0x0102A0FFu, ByteOrder::Little), hexBytes(encode32(0x0102A0FFu, ByteOrder::Little)));
    EXPECT_EQ(little32(bytes), 0xFF0001AAu);
    EXPECT_EQ(big32(bytes), 0xAA0100FFu);
}

}  // namespace
}  // namespace lorvantele::record

/*
 * Writes random text to a temporary file, has wholeValueOf check it, and compares the joined value
 * with a simple reference computed over the same bytes in one go. The cases vary the file's size,
 * the size asked for and the checksum type, so they cover an empty file, an uneven end and a file
 * shorter than asked.
 */
#include "upgrade/image_value.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/test_support.h"

namespace lorvantele::upgrade {
namespace {

using checksum::ChecksumType;

struct ValueCase {
    const char* name;
    std::size_t fileSize;
    std::uint64_t sizeAsked;  // more than the file holds: the file ended early
    ChecksumType type;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class WholeValue : public testing::TestWithParam<ValueCase> {
protected:
    test::TempFolder folder_;
};

// Read in slices on several threads, the value joined from theirs must be the plain one.
TEST_P(WholeValue, JoinedFromItsSlicesAsComputedThePlainWay) {
    const ValueCase& c = GetParam();
    const std::string image = test::randomText(c.fileSize, 7);
    test::writeFile(folder_ / "img", image);
    const auto input = platform::InputFile::open(folder_ / "img");
    ASSERT_TRUE(input.ok()) << input.failure().text;

    const CopyResult result = wholeValueOf(*input, c.sizeAsked, c.type);
    EXPECT_TRUE(result.status.ok());
    // For FileEndsEarly this is 20 MiB + 3 out of the 40 MiB asked, and the status is still ok.
    EXPECT_EQ(result.bytesRead, c.fileSize);
    EXPECT_EQ(result.checkValues, 1u);
    const auto bytes = test::bytesOf(image);
    // An unknown type has no reference routine: its value must stay 0 through every update and
    // join.
    const std::uint32_t expected = c.type == ChecksumType::Crc32 ? test::crc32Bitwise(0, bytes)
                                   : c.type == ChecksumType::Sum32 ? test::sum32Plain(0, bytes)
                                                                   : 0u;
    EXPECT_EQ(result.wholeValue, expected);
}

constexpr std::size_t MiB = std::size_t{1} << 20;

const ValueCase valueCases[] = {
    {"Empty", 0, 0, ChecksumType::Crc32},
    {"OneSliceCrc32", 3 * MiB + 5, 3 * MiB + 5, ChecksumType::Crc32},
    // The last slice takes what the page-sized others leave.
    {"SlicesCrc32", 50 * MiB + 4097, 50 * MiB + 4097, ChecksumType::Crc32},
    {"SlicesSum32", 50 * MiB + 4097, 50 * MiB + 4097, ChecksumType::Sum32},
    {"SlicesUnknownType", 33 * MiB, 33 * MiB, ChecksumType::Unknown},
    {"FileEndsEarly", 20 * MiB + 3, 40 * MiB, ChecksumType::Sum32},
};

INSTANTIATE_TEST_SUITE_P(Sizes, WholeValue, testing::ValuesIn(valueCases),
                         [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvantele::upgrade

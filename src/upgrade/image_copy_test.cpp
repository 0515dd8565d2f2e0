#include "upgrade/image_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/reference_encoder.h"
#include "support/test_support.h"

namespace lorvantele::upgrade {
namespace {

using namespace checksum;
using namespace record;

std::string randomImage(std::size_t size) { return test::randomText(size, static_cast<unsigned>(size)); }

using Copier = CopyResult (*)(platform::InputFile&, platform::OutputFile&, const RecordLayout&, ChecksumType);

// Runs `copier` from a file holding `image` into a fresh upgrade file; returns the file's bytes.
std::string copy(const std::string& image, const RecordLayout& layout, ChecksumType type, CopyResult& result,
                 Copier copier = copyImage) {
    const test::TempFolder folder;
    test::writeFile(folder / "in", image);
    auto input = platform::InputFile::open(folder / "in");
    auto output = platform::OutputFile::openWorking(folder / "out", [] {});
    EXPECT_TRUE(input.ok() && output.ok());
    result = copier(*input, *output, layout, type);
    EXPECT_TRUE(output->close().ok());
    return test::readFile(folder / "out");
}

// The copy writes the records; the whole value is returned, not written.
test::ReferenceFile reference(const std::string& image, const RecordLayout& layout, ChecksumType type) {
    return test::encodeUpgrade(image, {type == ChecksumType::Crc32 ? test::CheckType::Crc32 : test::CheckType::Sum32,
                                       layout.sectionSize, layout.sectionMarks, layout.order == ByteOrder::Big, false});
}

struct CopyCase {
    std::string what;
    std::size_t imageSize;
    std::uint64_t sectionSize;
    bool marks;
    ByteOrder order;
};

const CopyCase copyCases[] = {
    {"whole file", 5000, 0, false, ByteOrder::Little},
    {"whole file larger than one read", 3'500'000, 0, false, ByteOrder::Big},
    {"sections with marks, little", 6, 4, true, ByteOrder::Little},
    {"sections with marks, big", 6, 4, true, ByteOrder::Big},
    {"exactly two sections", 8, 4, true, ByteOrder::Little},
    {"one-byte sections past a trailer batch", 3000, 1, true, ByteOrder::Big},
    {"sections that straddle reads", 3'000'001, 1'000'003, false, ByteOrder::Little},
    {"a section larger than one read", 2'621'440, 1'572'864, true, ByteOrder::Big},
    {"section index wraps after 65535", 65'540, 1, true, ByteOrder::Little},
    {"empty image", 0, 4, true, ByteOrder::Little},
    // Short sections of a file of 1 MiB or more: two readers fill the slots, each from a
    // section index of its own.
    {"short sections by two readers, index wraps", 1'500'003, 7, true, ByteOrder::Little},
    {"short sections by two readers, the file ends with a read", 3 * 508 * 1024, 1024, true, ByteOrder::Big},
};

// Section sizes around the copy's own boundaries: pieces short enough to be staged beside their
// trailers and long enough to go out directly (4 KiB), and sections that end just before, at and
// just after 128 KiB or a ring slot (512 KiB) or span several slots, with and without marks. The
// image is larger than the whole ring, so slots are filled again; short sections read less per
// slot.
std::vector<CopyCase> boundaryCases() {
    std::vector<CopyCase> cases;
    for (const std::uint64_t size : {1ull, 7ull, 1024ull, 4095ull, 4096ull, 4097ull, 5000ull, 131'071ull, 131'072ull,
                                     131'073ull, 262'144ull, 524'287ull, 524'288ull, 524'289ull, 1ull << 20}) {
        for (const bool marks : {false, true}) {
            cases.push_back({"section " + std::to_string(size) + (marks ? " with marks" : ""), 2'700'001, size, marks,
                             marks ? ByteOrder::Big : ByteOrder::Little});
        }
    }
    return cases;
}

class CopyTable : public testing::TestWithParam<CopyCase> {};

// copyImage picks the path by the image's size (most of these images take the chunks); the
// ring, which takes larger images and those of no known size, is held to the same table.
TEST_P(CopyTable, MatchesPlainComputation) {
    const CopyCase& c = GetParam();
    const std::string image = randomImage(c.imageSize);
    const RecordLayout layout{c.sectionSize, c.marks, c.order};
    for (const Copier copier : {copyImage, copyThroughRing}) {
        for (const ChecksumType type : {ChecksumType::Sum32, ChecksumType::Crc32}) {
            const test::ReferenceFile expected = reference(image, layout, type);
            CopyResult result;
            const std::string written = copy(image, layout, type, result, copier);
            EXPECT_TRUE(result.status.ok());
            EXPECT_EQ(result.bytesRead, image.size());
            EXPECT_EQ(result.wholeValue, expected.wholeValue) << c.what;
            EXPECT_TRUE(written == expected.bytes) << c.what << ": " << written.size() << " bytes, expected "
                                                   << expected.bytes.size();
            EXPECT_EQ(result.checkValues, layout.sectionSize == 0 ? 1 : sectionCount(image.size(), layout) + 1);
        }
    }
}

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(Layouts, CopyTable, testing::ValuesIn(copyCases));
INSTANTIATE_TEST_SUITE_P(StagingAndBufferBoundaries, CopyTable, testing::ValuesIn(boundaryCases()));

TEST(Copy, UnknownTypeCountsEachSectionAndTheWhole) {
    CopyResult result;
    const std::string written = copy("abcde", RecordLayout{2, false, ByteOrder::Little}, ChecksumType::Unknown, result);
    EXPECT_EQ(written, std::string("ab\0\0\0\0cd\0\0\0\0e\0\0\0\0", 17));
    EXPECT_EQ(result.checkValues, 4u);
}

}  // namespace
}  // namespace lorvantele::upgrade

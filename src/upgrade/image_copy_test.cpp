#include "upgrade/image_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "support/test_support.h"

namespace lorvantele::upgrade {
namespace {

using namespace checksum;
using namespace record;

namespace fs = std::filesystem;

// The upgrade bytes computed the plain way: the image in memory, one check value per section.
std::string referenceRecords(const std::string& image, const RecordLayout& layout, ChecksumType type,
                             std::uint32_t& whole) {
    const auto bytes = std::as_bytes(std::span(image.data(), image.size()));
    whole = checksumUpdate(type, 0, bytes);
    if (layout.sectionSize == 0) return image;
    std::string out;
    const auto append = [&](auto array) { out.append(reinterpret_cast<const char*>(array.data()), array.size()); };
    for (std::size_t start = 0, index = 0; start < image.size(); start += layout.sectionSize, ++index) {
        const std::size_t size = std::min<std::size_t>(layout.sectionSize, image.size() - start);
        out.append(image, start, size);
        if (layout.sectionMarks) {
            out += "\xAA\xAA";
            append(encode16(static_cast<std::uint16_t>(index), layout.order));
        }
        append(encode32(checksumUpdate(type, 0, bytes.subspan(start, size)), layout.order));
    }
    return out;
}

std::string randomImage(std::size_t size) { return test::randomText(size, static_cast<unsigned>(size)); }

class CopyFixture : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("lorvantele-copy-" + std::to_string(std::random_device{}()));
        fs::create_directory(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs copyImage from a file holding `image`; returns the output file's bytes.
    std::string copy(const std::string& image, const RecordLayout& layout, ChecksumType type, CopyResult& result) {
        fs::remove(folder_ / "out");
        std::ofstream(folder_ / "in", std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
        auto input = platform::InputFile::open((folder_ / "in").string());
        auto output = platform::OutputFile::openWorking((folder_ / "out").string(), [] {});
        EXPECT_TRUE(input.ok() && output.ok());
        result = copyImage(*input, *output, layout, type);
        EXPECT_TRUE(output->close().ok());
        std::ifstream in(folder_ / "out", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder_;
};

struct CopyCase {
    const char* what;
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

class CopyTable : public CopyFixture, public testing::WithParamInterface<CopyCase> {};

TEST_P(CopyTable, MatchesPlainComputation) {
    const CopyCase& c = GetParam();
    const std::string image = randomImage(c.imageSize);
    const RecordLayout layout{c.sectionSize, c.marks, c.order};
    for (const ChecksumType type : {ChecksumType::Sum32, ChecksumType::Crc32}) {
        std::uint32_t whole = 0;
        const std::string expected = referenceRecords(image, layout, type, whole);
        CopyResult result;
        const std::string written = copy(image, layout, type, result);
        EXPECT_TRUE(result.status.ok());
        EXPECT_EQ(result.bytesRead, image.size());
        EXPECT_EQ(result.wholeValue, whole) << c.what;
        EXPECT_TRUE(written == expected) << c.what << ": " << written.size() << " bytes, expected "
                                         << expected.size();
        EXPECT_EQ(result.checkValues, layout.sectionSize == 0 ? 1 : sectionCount(image.size(), layout) + 1);
    }
}

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(Layouts, CopyTable, testing::ValuesIn(copyCases));

// Section sizes around the copy's own boundaries: pieces short enough to be staged beside their
// trailers and long enough to go out directly (4 KiB), and sections that end just before, at and
// just after 128 KiB or a ring slot (512 KiB) or span several slots. The image is larger than
// the whole ring, so slots are filled again; short sections read less per slot.
TEST_F(CopyFixture, SectionSizesAroundStagingAndBufferBoundaries) {
    const std::string image = randomImage(2'700'001);
    for (const ChecksumType type : {ChecksumType::Crc32, ChecksumType::Sum32}) {
        for (const std::uint64_t size : {1ull, 7ull, 1024ull, 4095ull, 4096ull, 4097ull, 5000ull, 131'071ull,
                                         131'072ull, 131'073ull, 262'144ull, 524'287ull, 524'288ull, 524'289ull,
                                         1ull << 20}) {
            for (const bool marks : {false, true}) {
                const RecordLayout layout{size, marks, marks ? ByteOrder::Big : ByteOrder::Little};
                std::uint32_t whole = 0;
                const std::string expected = referenceRecords(image, layout, type, whole);
                CopyResult result;
                const std::string written = copy(image, layout, type, result);
                EXPECT_TRUE(written == expected) << "section " << size << (marks ? " with marks" : "");
                EXPECT_EQ(result.wholeValue, whole) << "section " << size;
            }
        }
    }
}

TEST_F(CopyFixture, UnknownTypeCountsEachSectionAndTheWhole) {
    CopyResult result;
    const std::string written = copy("abcde", RecordLayout{2, false, ByteOrder::Little}, ChecksumType::Unknown, result);
    EXPECT_EQ(written, std::string("ab\0\0\0\0cd\0\0\0\0e\0\0\0\0", 17));
    EXPECT_EQ(result.checkValues, 4u);
}

}  // namespace
}  // namespace lorvantele::upgrade

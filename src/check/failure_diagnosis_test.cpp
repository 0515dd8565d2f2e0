#include "check/failure_diagnosis.h"

#include <gtest/gtest.h>

#include <string>

#include "support/reference_encoder.h"
#include "support/test_support.h"

namespace lorvantele::check {
namespace {

using checksum::ChecksumType;

std::span<const std::byte> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::string upgrade(const std::string& image, test::CheckType type, std::uint64_t section, bool marks, bool big,
                    bool whole = true) {
    return test::encodeUpgrade(image, {type, section, marks, big, whole}).bytes;
}

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
}

const std::string image = test::randomText(3000, 7);

struct MarkCase {
    const char* name;
    std::string file;
    std::optional<std::uint64_t> section;  // none: no evidence
    OrderSet orders = eitherOrder;
    std::optional<bool> wholeValue = true;  // as the last mark tells
};

// Marks at the boundaries of sections of 1024 bytes, 3 sections of which the last is short:
// 1024 + 8, 2 * 1032, and 2 * 1032 + 952 + 8 before the whole value.
const MarkCase markCases[] = {
    {"intact little", upgrade(image, test::CheckType::Crc32, 1024, true, false), 1024, littleOrder},
    {"intact big", upgrade(image, test::CheckType::Crc32, 1024, true, true), 1024, bigOrder},
    {"first mark damaged", flipped(upgrade(image, test::CheckType::Crc32, 1024, true, false), 1024), 1024, littleOrder},
    {"first index damaged", flipped(upgrade(image, test::CheckType::Crc32, 1024, true, true), 1026), 1024, bigOrder},
    {"second mark damaged: the short last one still counts", flipped(upgrade(image, test::CheckType::Sum32, 1024, true, false), 2056),
     1024, littleOrder},
    {"sections of 7", upgrade(image, test::CheckType::Sum32, 7, true, true), 7, bigOrder},
    {"no whole value", flipped(upgrade(image, test::CheckType::Crc32, 1024, true, false, false), 100), 1024, littleOrder,
     false},
    // Two full sections: one mark left is enough. (With a short last section, that mark alone
    // leaves the size open.)
    {"two sections, first mark damaged", flipped(upgrade(image.substr(0, 2048), test::CheckType::Crc32, 1024, true, false), 1025),
     1024, littleOrder},
    {"no marks", upgrade(image, test::CheckType::Crc32, 1024, false, false), std::nullopt},
    {"whole file", upgrade(image, test::CheckType::Crc32, 0, false, false), std::nullopt},
    // One stray AA AA 00 00 in a long file is no layout of many sections.
    {"one stray mark", std::string(5000, 'x') + "\xAA\xAA" + std::string(2, '\0') + std::string(50000, 'y'), std::nullopt},
    {"every byte AA", std::string(100000, '\xAA'), std::nullopt},
};

TEST(MarkEvidence, SectionSizeFromTheMarks) {
    for (const MarkCase& c : markCases) {
        SCOPED_TRACE(c.name);
        // Fed in pieces that overlap by 3 bytes, as a file is read, and whole: the same.
        for (const std::size_t piece : {std::size_t{5}, std::size_t{1000}, c.file.size()}) {
            MarkEvidence marks(c.file.size());
            for (std::size_t at = 0; at < c.file.size(); at += piece) {
                marks.feed(at, bytesOf(c.file).subspan(at, std::min(piece + 3, c.file.size() - at)));
            }
            const std::optional<Evidence> found = marks.best();
            ASSERT_EQ(found.has_value(), c.section.has_value()) << "pieces of " << piece;
            if (!found) continue;
            EXPECT_EQ(found->sectionSize, *c.section);
            EXPECT_TRUE(found->marks);
            EXPECT_EQ(found->orders, c.orders);
            EXPECT_EQ(found->wholeValue, c.wholeValue);
        }
    }
}

// The "every byte AA" file names a size at each offset: the sizes kept stay bounded and the
// answer is still none, since no size gets two marks.

struct UnmarkedCase {
    const char* name;
    ChecksumType type;
    std::string file;
    std::optional<std::uint64_t> section;
    OrderSet orders = eitherOrder;
};

const UnmarkedCase unmarkedCases[] = {
    {"crc32 little, first section damaged", ChecksumType::Crc32,
     flipped(upgrade(image, test::CheckType::Crc32, 1024, false, false), 100), 1024, littleOrder},
    {"crc32 big, first value damaged", ChecksumType::Crc32,
     flipped(upgrade(image, test::CheckType::Crc32, 1024, false, true), 1025), 1024, bigOrder},
    {"sum32 big, first section damaged", ChecksumType::Sum32,
     flipped(upgrade(image, test::CheckType::Sum32, 500, false, true), 3), 500, bigOrder},
    {"sum32 little, sections of 9", ChecksumType::Sum32,
     flipped(upgrade(image, test::CheckType::Sum32, 9, false, false), 0), 9, littleOrder},
    // Zeros sum to zero: records of zeros show nothing.
    {"sum32 zeros", ChecksumType::Sum32, std::string(4096, '\0'), std::nullopt},
    {"crc32 whole file", ChecksumType::Crc32, upgrade(image, test::CheckType::Crc32, 0, false, false), std::nullopt},
};

TEST(UnmarkedEvidence, SectionSizeFromRecordsThatCheck) {
    for (const UnmarkedCase& c : unmarkedCases) {
        SCOPED_TRACE(c.name);
        const std::optional<Evidence> found = unmarkedEvidence(c.type, bytesOf(c.file), 4096);
        ASSERT_EQ(found.has_value(), c.section.has_value());
        if (!found) continue;
        EXPECT_EQ(found->sectionSize, *c.section);
        EXPECT_FALSE(found->marks);
        EXPECT_EQ(found->orders, c.orders);
    }
}

}  // namespace
}  // namespace lorvantele::check

#include "record/layout.h"

#include <gtest/gtest.h>

#include <array>

namespace lorvantele::record {
namespace {

TEST(ByteOrder, DecodeReversesEncode) {
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        const auto bytes32 = encode32(0x12345678u, order);
        EXPECT_EQ(decode32(bytes32, order), 0x12345678u);
        const auto bytes16 = encode16(0xABCDu, order);
        EXPECT_EQ(decode16(bytes16, order), 0xABCDu);
    }
    const std::array<std::byte, 4> little{std::byte{0x26}, std::byte{0x01}, std::byte{0}, std::byte{0}};
    EXPECT_EQ(decode32(little, ByteOrder::Little), 0x126u);
    EXPECT_EQ(decode32(little, ByteOrder::Big), 0x26010000u);
}

struct SizeCase {
    std::uint64_t imageSize;
    RecordLayout layout;
};

// Every image size maps to its recorded size and back, across the edges of the last section.
const SizeCase sizeCases[] = {
    {0, {4, true}},       {1, {4, true}},       {4, {4, true}},  {5, {4, true}},
    {8, {4, false}},      {9, {4, false}},      {3, {1, false}}, {1000, {0, false}},
    {3048, {1024, true}}, {65537, {1, true}},
};

TEST(Layout, ImageSizeForRecordedSizeRoundTrips) {
    for (const SizeCase& c : sizeCases) {
        const std::uint64_t recorded = recordedSize(c.imageSize, c.layout);
        EXPECT_EQ(imageSizeFor(recorded, c.layout), c.imageSize) << c.imageSize << " in " << c.layout.sectionSize;
    }
}

TEST(Layout, RecordedSizesWithoutAnImage) {
    // A last record of only its trailer, or less, holds no data: no image fits.
    const RecordLayout marked{4, true};
    for (std::uint64_t bytes = 13; bytes <= 20; ++bytes) EXPECT_FALSE(imageSizeFor(bytes, marked)) << bytes;
    EXPECT_EQ(imageSizeFor(21, marked), 5u);
    EXPECT_EQ(imageSizeFor(12, marked), 4u);
    const RecordLayout plain{4, false};
    EXPECT_FALSE(imageSizeFor(3, plain));
    EXPECT_FALSE(imageSizeFor(4, plain));
    EXPECT_EQ(imageSizeFor(5, plain), 1u);
}

// Against a count of the bytes laid out after each image byte fed, one byte at a time: a
// section's trailer follows its last byte.
TEST(RecordPlaces, ImageBytesReachingAndRecordsStartingBeforeMatchACount) {
    for (const std::uint64_t section : {0u, 1u, 2u, 3u, 7u}) {
        for (const bool marks : {false, true}) {
            const RecordLayout layout{section, marks};
            const std::uint64_t record = section + trailerSize(layout);
            std::uint64_t laidOut = 0;
            std::uint64_t fed = 0;
            for (std::uint64_t place = 0; place <= 60; ++place) {
                while (laidOut < place) {
                    ++fed;
                    laidOut += 1 + (section > 0 && fed % section == 0 ? trailerSize(layout) : 0);
                }
                EXPECT_EQ(imageBytesReaching(place, layout), fed) << section << " " << marks << " at " << place;
                std::uint64_t starts = 0;
                while (section > 0 && starts * record < place) ++starts;
                EXPECT_EQ(recordsStartingBefore(place, layout), starts) << section << " " << marks << " at " << place;
            }
        }
    }
}

}  // namespace
}  // namespace lorvantele::record

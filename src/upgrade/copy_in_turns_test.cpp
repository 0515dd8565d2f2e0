/*
 * Checks that splitting a copy among worker threads changes nothing in the output. Each case
 * writes a random image, encodes it once with the reference encoder, then copies it with one to
 * seven workers and compares status, counts, whole value and file bytes against that one
 * reference.
 */
#include "upgrade/copy_in_turns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/reference_encoder.h"
#include "support/test_support.h"

namespace lorvantele::upgrade {
namespace {

using namespace checksum;
using namespace record;

// Every number of workers from one to more than there are turns, over images that end before,
// at and after a turn's end: the turns must come out in order with the plain encoder's bytes,
// and the values of the turns must join into the whole image's.
TEST(CopyInTurns, MatchesThePlainEncoderForAnyNumberOfWorkers) {
    const test::TempFolder folder;
    // One-byte sections with marks stage 9 bytes per image byte, so their turn of 300 bytes needs
    // about 2,700 of these.
    constexpr std::size_t stagingSize = std::size_t{16} << 10;
    for (const std::uint64_t section : {1ull, 3ull, 7ull, 1024ull}) {
        // A turn must hold whole sections, because a worker numbers its first section as turn *
        // (readSize / section): 7-byte sections give turns of 2100 bytes, 1024-byte ones 2048.
        const std::size_t readSize = static_cast<std::size_t>(section * (section < 1024 ? 300 : 2));
        // An image of exactly `readSize` bytes fills turn 0, so an empty turn 1 has to end the
        // copy; 5 * readSize + 2 makes six turns, the last of 2 bytes.
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, readSize - 1, readSize, readSize + 1,
                                       5 * readSize + 2}) {
            const std::string image = test::randomText(size, static_cast<unsigned>(size + section));
            test::writeFile(folder / "in", image);
            const bool marks = section != 3;
            const RecordLayout layout{section, marks, section == 7 ? ByteOrder::Big : ByteOrder::Little};
            for (const ChecksumType type : {ChecksumType::Sum32, ChecksumType::Crc32}) {
                const test::ReferenceFile expected = test::encodeUpgrade(
                    image, {type == ChecksumType::Crc32 ? test::CheckType::Crc32 : test::CheckType::Sum32, section,
                            marks, layout.order == ByteOrder::Big, false});
                // With seven workers even the six-turn image leaves one whose first turn lies past
                // the end; it must leave without writing.
                for (std::size_t workers = 1; workers <= 7; ++workers) {
                    const std::string what = "section " + std::to_string(section) + ", image " +
                                             std::to_string(size) + ", workers " + std::to_string(workers);
                    CopyResult result;
                    {
                        auto input = platform::InputFile::open(folder / "in");
                        auto output = platform::OutputFile::openWorking(folder / "out", [] {});
                        ASSERT_TRUE(input.ok() && output.ok());
                        result = copyInTurns(*input, *output, layout, type, readSize, stagingSize, workers);
                        ASSERT_TRUE(output->close().ok());
                    }
                    EXPECT_TRUE(result.status.ok()) << what;
                    EXPECT_EQ(result.bytesRead, size) << what;
                    EXPECT_EQ(result.wholeValue, expected.wholeValue) << what;
                    EXPECT_EQ(result.checkValues, sectionCount(size, layout) + 1) << what;
                    // Compared inside EXPECT_TRUE, so a mismatch doesn't print both files.
                    EXPECT_TRUE(test::readFile(folder / "out") == expected.bytes) << what;
                    std::filesystem::remove(folder / "out");
                }
            }
        }
    }
}

}  // namespace
}  // namespace lorvantele::upgrade

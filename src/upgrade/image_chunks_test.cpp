#include "upgrade/image_chunks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/reference_encoder.h"
#include "support/test_support.h"
#include "upgrade/record_cutter.h"

namespace lorvantele::upgrade {
namespace {

using namespace checksum;
using namespace record;

using Copier = std::function<CopyResult(platform::InputFile&, platform::OutputFile&, const RecordLayout&, ChecksumType)>;
// Runs between the open of the image and the copy: changes the image meanwhile.
using Change = std::function<void()>;

struct Copied {
    CopyResult result;
    std::string bytes;
};

Copied copyWith(const Copier& copier, const test::TempFolder& folder, const RecordLayout& layout, ChecksumType type,
                const Change& change = {}) {
    auto input = platform::InputFile::open(folder / "in");
    auto output = platform::OutputFile::openWorking(folder / "out", [] {});
    EXPECT_TRUE(input.ok() && output.ok());
    if (change) change();
    Copied copied{copier(*input, *output, layout, type), ""};
    EXPECT_TRUE(output->close().ok());
    copied.bytes = test::readFile(folder / "out");
    std::filesystem::remove(folder / "out");
    return copied;
}

Copier inChunksOf(std::size_t chunk) {
    return [chunk](platform::InputFile& input, platform::OutputFile& output, const RecordLayout& layout,
                   ChecksumType type) { return copyInChunks(input, output, layout, type, chunk); };
}

test::ReferenceFile reference(const std::string& image, const RecordLayout& layout, ChecksumType type) {
    return test::encodeUpgrade(image, {type == ChecksumType::Crc32 ? test::CheckType::Crc32 : test::CheckType::Sum32,
                                       layout.sectionSize, layout.sectionMarks, layout.order == ByteOrder::Big, false});
}

// `copier` and the ring write the same bytes, give the same result and match the plain
// encoder, for `image` in `layout`.
void expectSameAsTheRing(const Copier& copier, const test::TempFolder& folder, const std::string& image,
                         const RecordLayout& layout, ChecksumType type, const std::string& what) {
    test::writeFile(folder / "in", image);
    const test::ReferenceFile expected = reference(image, layout, type);
    const Copied copied = copyWith(copier, folder, layout, type);
    const Copied ring = copyWith(copyThroughRing, folder, layout, type);
    ASSERT_TRUE(copied.result.status.ok() && ring.result.status.ok()) << what;
    EXPECT_TRUE(copied.bytes == expected.bytes && ring.bytes == expected.bytes) << what;
    EXPECT_EQ(copied.result.wholeValue, expected.wholeValue) << what;
    EXPECT_EQ(copied.result.wholeValue, ring.result.wholeValue) << what;
    EXPECT_EQ(copied.result.bytesRead, image.size()) << what;
    EXPECT_EQ(copied.result.checkValues, ring.result.checkValues) << what;
}

// Around the size at which data pieces stop being staged, and ones whose records end where a
// 16 KiB chunk of the upgrade file does (4092) or where a trailer starts (8190).
const std::uint64_t sectionSizes[] = {0, 1, 3, 1000, 1024, 4092, 4095, 4096, 4097, 8190, 100'000};

// Images that end just before, at and just after each of the first reads, for the smallest
// chunk (many reads, staging at its smallest) and the default one: each write but the last is
// one chunk of the upgrade file, the records cut there wherever it falls, in data or in a
// trailer (1-byte sections with marks). A wrong staging size stops the run.
TEST(Chunks, MatchTheRingAndThePlainEncoderAroundEachRead) {
    const test::TempFolder folder;
    for (const std::size_t chunk : {std::size_t{16} << 10, defaultChunkSize}) {
        for (const std::uint64_t section : sectionSizes) {
            const bool marks = section % 2 == 1;
            const RecordLayout layout{section, marks, marks ? ByteOrder::Big : ByteOrder::Little};
            std::vector<std::size_t> sizes = {0, 1};
            for (std::size_t reads = 1; reads <= (chunk == defaultChunkSize ? 2u : 3u); ++reads) {
                const auto edge = static_cast<std::size_t>(imageBytesReaching(reads * chunk, layout));
                for (const std::size_t size : {edge - 1, edge, edge + 1}) sizes.push_back(size);
            }
            for (const std::size_t size : sizes) {
                const std::string image = test::randomText(size, static_cast<unsigned>(size + section));
                const std::string what = "chunk " + std::to_string(chunk) + ", section " + std::to_string(section) +
                                         ", image " + std::to_string(size);
                for (const ChecksumType type : {ChecksumType::Sum32, ChecksumType::Crc32}) {
                    expectSameAsTheRing(inChunksOf(chunk), folder, image, layout, type, what);
                }
            }
        }
    }
}

struct Crossover {
    std::uint64_t size;
    std::vector<std::uint64_t> sections;
};

// copyImage picks the one read, the chunks or the ring by the image's size and, for the ring,
// whether every byte is staged: around each crossover it writes what the ring writes, in every
// mode, one-byte sections too (staging 9 bytes per byte, they skip the one read).
TEST(Chunks, CopyImageMatchesTheRingAroundEachCrossover) {
    const test::TempFolder folder;
    const Crossover crossovers[] = {{defaultChunkSize, {0, 1, 1024, 4096}},
                                    {(std::uint64_t{16} << 20) + 1, {0, 1024, 4096}}};
    for (const Crossover& crossover : crossovers) {
        for (const std::uint64_t section : crossover.sections) {
            const RecordLayout layout{section, true, ByteOrder::Little};
            for (const std::uint64_t size : {crossover.size - 1, crossover.size, crossover.size + 1}) {
                const std::string image = test::randomText(static_cast<std::size_t>(size), static_cast<unsigned>(size));
                const std::string what = "section " + std::to_string(section) + ", image " + std::to_string(size);
                for (const ChecksumType type : {ChecksumType::Sum32, ChecksumType::Crc32}) {
                    expectSameAsTheRing(copyImage, folder, image, layout, type, what);
                }
            }
        }
    }
}

TEST(Chunks, TakeImagesUpToTheRingsSize) {
    EXPECT_TRUE(copiesInChunks(std::uint64_t{16} << 20));
    EXPECT_FALSE(copiesInChunks((std::uint64_t{16} << 20) + 1));
}

void appendTo(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// An image that changes after the open is read as it is then, to its end, as the ring reads
// it: the caller finds the change by the image's status.
TEST(Chunks, ReadAnImageThatChangedMeanwhileToItsEnd) {
    const test::TempFolder folder;
    const std::size_t size = 3 * defaultChunkSize + 5;
    const std::string image = test::randomText(size, 7);
    const std::string grown = image + test::randomText(defaultChunkSize, 8);
    for (const std::uint64_t section : {0ull, 1024ull, 5000ull}) {
        const RecordLayout layout{section, true, ByteOrder::Big};
        const std::string what = "section " + std::to_string(section);
        test::writeFile(folder / "in", image);
        const Copied longer = copyWith(inChunksOf(defaultChunkSize), folder, layout, ChecksumType::Crc32,
                                       [&] { appendTo(folder / "in", grown.substr(size)); });
        EXPECT_TRUE(longer.result.status.ok()) << what;
        EXPECT_EQ(longer.result.bytesRead, grown.size()) << what;
        EXPECT_EQ(longer.bytes, reference(grown, layout, ChecksumType::Crc32).bytes) << what;

        test::writeFile(folder / "in", image);
        const Copied shorter = copyWith(inChunksOf(defaultChunkSize), folder, layout, ChecksumType::Crc32,
                                        [&] { std::filesystem::resize_file(folder / "in", defaultChunkSize + 3); });
        EXPECT_TRUE(shorter.result.status.ok()) << what;
        EXPECT_EQ(shorter.result.bytesRead, defaultChunkSize + 3) << what;
        EXPECT_EQ(shorter.bytes, reference(image.substr(0, defaultChunkSize + 3), layout, ChecksumType::Crc32).bytes)
            << what;
    }
}

}  // namespace
}  // namespace lorvantele::upgrade

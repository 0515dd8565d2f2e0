#include "upgrade/image_one_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/reference_encoder.h"
#include "support/test_support.h"
#include "upgrade/image_chunks.h"

namespace lorvantele::upgrade {
namespace {

using namespace checksum;
using namespace record;

using Copier = CopyResult (*)(platform::InputFile&, platform::OutputFile&, const RecordLayout&, ChecksumType);

CopyResult oneRead(platform::InputFile& input, platform::OutputFile& output, const RecordLayout& layout,
                   ChecksumType type) {
    return copyInOneRead(input, output, layout, type, input.status()->size);
}

struct Copied {
    CopyResult result;
    std::string bytes;
};

Copied copyWith(Copier copier, const test::TempFolder& folder, const RecordLayout& layout, ChecksumType type) {
    auto input = platform::InputFile::open(folder / "in");
    auto output = platform::OutputFile::openWorking(folder / "out", [] {});
    EXPECT_TRUE(input.ok() && output.ok());
    Copied copied{copier(*input, *output, layout, type), ""};
    EXPECT_TRUE(output->close().ok());
    copied.bytes = test::readFile(folder / "out");
    std::filesystem::remove(folder / "out");
    return copied;
}

// Every image size up to a few sections in every short section size, and sections around the
// size at which data pieces stop being staged: the one read and the ring must write the same
// bytes, give the same result and match the plain encoder. A wrong staging size stops the run.
TEST(OneRead, MatchesTheRingAndThePlainEncoder) {
    const test::TempFolder folder;
    for (const std::uint64_t section : {0ull, 1ull, 2ull, 3ull, 5ull, 8ull, 4095ull, 4096ull, 4097ull, 8193ull}) {
        const bool marks = section % 2 == 1;
        const RecordLayout layout{section, marks, marks ? ByteOrder::Big : ByteOrder::Little};
        const std::uint64_t longest = section < 16 ? 40 : 3 * section + 5;
        const std::uint64_t step = section < 16 ? 1 : section / 7;
        for (std::uint64_t size = 0; size <= longest; size += step) {
            const std::string image = test::randomText(size, static_cast<unsigned>(size + section));
            test::writeFile(folder / "in", image);
            for (const ChecksumType type : {ChecksumType::Sum32, ChecksumType::Crc32}) {
                const test::ReferenceFile expected = test::encodeUpgrade(
                    image, {type == ChecksumType::Crc32 ? test::CheckType::Crc32 : test::CheckType::Sum32, section,
                            marks, layout.order == ByteOrder::Big, false});
                const Copied once = copyWith(oneRead, folder, layout, type);
                const Copied ring = copyWith(copyThroughRing, folder, layout, type);
                const std::string what = "section " + std::to_string(section) + ", image " + std::to_string(size);
                ASSERT_TRUE(once.result.status.ok() && ring.result.status.ok()) << what;
                EXPECT_TRUE(once.bytes == expected.bytes && ring.bytes == expected.bytes) << what;
                EXPECT_EQ(once.result.wholeValue, expected.wholeValue) << what;
                EXPECT_EQ(once.result.wholeValue, ring.result.wholeValue) << what;
                EXPECT_EQ(once.result.bytesRead, size) << what;
                EXPECT_EQ(once.result.checkValues, ring.result.checkValues) << what;
            }
        }
    }
}

// A file that shrank after its size was taken ends the one read early; the caller then finds
// that fewer bytes were read than the file held at the open.
TEST(OneRead, StopsAtTheEndOfAShorterFile) {
    const test::TempFolder folder;
    test::writeFile(folder / "in", "abcdef");
    const RecordLayout layout{4, false, ByteOrder::Little};
    const auto shrunk = [](platform::InputFile& input, platform::OutputFile& output, const RecordLayout& l,
                           ChecksumType type) { return copyInOneRead(input, output, l, type, 64); };
    const Copied copied = copyWith(shrunk, folder, layout, ChecksumType::Sum32);
    EXPECT_TRUE(copied.result.status.ok());
    EXPECT_EQ(copied.result.bytesRead, 6u);
    EXPECT_EQ(copied.bytes, test::encodeUpgrade("abcdef", {test::CheckType::Sum32, 4, false, false, false}).bytes);
}

// Up to one chunk of the copy in chunks, whose buffer the larger images reuse.
TEST(OneRead, SmallImagesOnly) {
    for (const std::uint64_t section : {0ull, 1024ull, 4096ull}) {
        const RecordLayout layout{section, true, ByteOrder::Little};
        EXPECT_TRUE(copiesInOneRead(layout, 0));
        EXPECT_TRUE(copiesInOneRead(layout, defaultChunkSize));
        EXPECT_FALSE(copiesInOneRead(layout, defaultChunkSize + 1));
    }
    // One-byte sections of 256 KiB would stage 2.25 MiB.
    EXPECT_FALSE(copiesInOneRead(RecordLayout{1, true, ByteOrder::Little}, defaultChunkSize));
    EXPECT_TRUE(copiesInOneRead(RecordLayout{1, true, ByteOrder::Little}, std::uint64_t{64} << 10));
}

}  // namespace
}  // namespace lorvantele::upgrade

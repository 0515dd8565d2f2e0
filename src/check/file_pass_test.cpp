/*
 * Encodes a 300000-byte image, writes it to a temporary folder and runs checkLayouts over it with
 * a sink that returns a failure at a chosen call. Lambda and test share two counters by reference,
 * so after the pass they show how far the feeding got.
 */
#include "check/file_pass.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/reference_encoder.h"
#include "support/test_support.h"

namespace lorvantele::check {
namespace {

// A sink that fails (a write that failed) ends the pass at once with its own failure: the pass
// feeds it nothing more, and no verdict hides the failure.
TEST(FilePass, SinkFailureEndsThePassWithIt) {
    test::TempFolder folder;
    const std::string image = test::randomText(300000, 7);
    const test::ReferenceFile file = test::encodeUpgrade(image, {test::CheckType::Crc32, 1024, true, false, true});
    test::writeFile(folder / "img.bin.crc32", file.bytes);
    Result<platform::InputFile> input = platform::InputFile::open(folder / "img.bin.crc32");
    ASSERT_TRUE(input.ok()) << input.failure().text;
    const UpgradeLayout layout{record::RecordLayout{1024, true, record::ByteOrder::Little}, true};
    // The image makes 293 sections of 1024 bytes, the last one short, so the cases fail at the
    // very start, soon after it and well into the image.
    for (const int failAt : {1, 3, 200}) {
        SCOPED_TRACE(failAt);
        int calls = 0;
        std::uint64_t taken = 0;
        const PassLayout pass{StatedLayout{layout, littleOrder, image.size()}, false,
                              [&](std::span<const std::byte> piece) -> Status {
                                  if (++calls == failAt) return Failure{"write out.bin: No space left on device"};
                                  taken += piece.size();
                                  return {};
                              }};
        const Result<Verdicts> verdicts =
            checkLayouts(*input, checksum::ChecksumType::Crc32, std::span(&pass, 1), "", file.bytes.size());
        ASSERT_FALSE(verdicts.ok());
        EXPECT_EQ(verdicts.failure().text, "write out.bin: No space left on device");
        // A call after the failing one would succeed and raise the count to failAt + 1, so
        // equality shows that feeding stopped there.
        EXPECT_EQ(calls, failAt);
        EXPECT_LT(taken, image.size());
    }
}

}  // namespace
}  // namespace lorvantele::check

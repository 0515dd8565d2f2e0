#include "upgrade/image_turns.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/reference_encoder.h"
#include "support/test_support.h"

namespace lorvantele::upgrade {
namespace {

using namespace checksum;
using namespace record;

// The suite's name says "Copy" so that the ThreadSanitizer run includes it.

test::ReferenceFile reference(const std::string& image, const RecordLayout& layout, ChecksumType type) {
    return test::encodeUpgrade(image, {type == ChecksumType::Crc32 ? test::CheckType::Crc32 : test::CheckType::Sum32,
                                       layout.sectionSize, layout.sectionMarks, layout.order == ByteOrder::Big, false});
}

// A file-size limit for as long as it lives, the signal it raises ignored: a write past it
// fails with EFBIG, as on a full disk, after writing what fits.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        const rlimit limit{bytes, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    void (*signal_)(int);
};

struct Copied {
    CopyResult result;
    std::string bytes;
};

// copyInTurns from a file holding `image` into a fresh upgrade file, under a file-size limit
// if one is given.
Copied copyTurns(const std::string& image, const RecordLayout& layout, ChecksumType type, std::size_t workers,
                 std::optional<rlim_t> limit = std::nullopt) {
    const test::TempFolder folder;
    test::writeFile(folder / "in", image);
    auto input = platform::InputFile::open(folder / "in");
    auto output = platform::OutputFile::openWorking(folder / "out", [] {});
    EXPECT_TRUE(input.ok() && output.ok());
    Copied copied;
    {
        std::optional<FileSizeLimit> limited;
        if (limit) limited.emplace(*limit);
        copied.result = copyInTurns(*input, *output, layout, type, workers);
    }
    EXPECT_TRUE(output->close().ok());
    copied.bytes = test::readFile(folder / "out");
    return copied;
}

struct TurnLayout {
    std::string what;
    RecordLayout layout;
};

const TurnLayout turnLayouts[] = {
    {"whole file", {0, false, ByteOrder::Little}},
    {"1-byte sections with marks", {1, true, ByteOrder::Big}},
    {"1 KiB sections with marks", {1024, true, ByteOrder::Little}},
    {"1000-byte sections", {1000, false, ByteOrder::Big}},
    {"4 KiB sections with marks", {4096, true, ByteOrder::Big}},
    {"5000-byte sections", {5000, false, ByteOrder::Little}},
    {"sections of 64 KiB, a record a turn's divisor", {65532, false, ByteOrder::Little}},
    {"sections whose first turn ends where a trailer starts", {43687, false, ByteOrder::Big}},
    {"sections of 200,000 bytes: most turns start inside a record", {200'000, true, ByteOrder::Big}},
    {"sections of a whole turn", {512 * 1024, true, ByteOrder::Little}},
};

// Images whose records end at and around the edges of the first turns, and short ones: a turn
// of fewer bytes, or of none, ends the copy. The edges fall inside data, on a trailer and
// between records, by the layout.
std::vector<std::size_t> imageSizesFor(const RecordLayout& layout) {
    const std::size_t turn = turnRecordsSize();
    std::vector<std::size_t> sizes{0, 1, 1024, 4096};
    for (const std::size_t turns : {1, 2, 5}) {
        const auto edge = static_cast<std::size_t>(imageBytesReaching(turns * turn, layout));
        for (const std::size_t size : {edge - 1, edge, edge + 1}) sizes.push_back(size);
    }
    return sizes;
}

TEST(CopyInTurns, MatchesThePlainEncoderAroundEachTurnByAnyNumberOfWorkers) {
    for (const TurnLayout& c : turnLayouts) {
        ASSERT_TRUE(copiesInTurns(c.layout)) << c.what;
        for (const std::size_t size : imageSizesFor(c.layout)) {
            const std::string image = test::randomText(size, static_cast<unsigned>(size));
            for (const ChecksumType type : {ChecksumType::Crc32, ChecksumType::Sum32}) {
                const test::ReferenceFile expected = reference(image, c.layout, type);
                for (const std::size_t workers : {1u, 2u, 3u, 4u}) {
                    const Copied copied = copyTurns(image, c.layout, type, workers);
                    const std::string at = c.what + ", " + std::to_string(size) + " bytes, " +
                                           std::to_string(workers) + " workers";
                    EXPECT_TRUE(copied.result.status.ok()) << at;
                    EXPECT_EQ(copied.result.bytesRead, size) << at;
                    EXPECT_EQ(copied.result.wholeValue, expected.wholeValue) << at;
                    EXPECT_EQ(copied.result.checkValues, sectionCount(size, c.layout) + 1) << at;
                    EXPECT_TRUE(copied.bytes == expected.bytes) << at;
                }
            }
        }
    }
}

TEST(CopyInTurns, TakeSectionsUpToATurn) {
    EXPECT_TRUE(copiesInTurns({0, false, ByteOrder::Little}));
    EXPECT_TRUE(copiesInTurns({512 * 1024, false, ByteOrder::Little}));
    EXPECT_FALSE(copiesInTurns({512 * 1024 + 1, false, ByteOrder::Little}));
}

// A write that fails in any turn, at its first byte, inside it or at its last, leaves what one
// writer in order leaves: every byte before the failure and nothing after, whatever the other
// workers wrote meanwhile.
TEST(CopyInTurns, WriteFailureLeavesTheRecordsBeforeIt) {
    for (const TurnLayout& c : {turnLayouts[0], turnLayouts[2], turnLayouts[5], turnLayouts[7], turnLayouts[8]}) {
        const std::uint64_t recordedTurn = turnRecordsSize();
        const std::string image =
            test::randomText(static_cast<std::size_t>(imageBytesReaching(4 * recordedTurn, c.layout)) + 100, 7);
        const test::ReferenceFile expected = reference(image, c.layout, ChecksumType::Crc32);
        std::vector<std::uint64_t> limits{0, 1};
        for (std::uint64_t k = 1; k <= 4; ++k) {
            for (const std::uint64_t limit : {k * recordedTurn - 1, k * recordedTurn, k * recordedTurn + 1}) {
                limits.push_back(limit);
            }
        }
        limits.push_back(expected.bytes.size() - 1);
        for (const std::uint64_t limit : limits) {
            for (const std::size_t workers : {1u, 3u, 4u}) {
                const Copied copied = copyTurns(image, c.layout, ChecksumType::Crc32, workers, limit);
                const std::string at = c.what + ", limit " + std::to_string(limit) + ", " +
                                       std::to_string(workers) + " workers";
                ASSERT_FALSE(copied.result.status.ok()) << at;
                EXPECT_EQ(copied.result.status.failure().text.rfind("write ", 0), 0u) << at;
                EXPECT_TRUE(copied.bytes == expected.bytes.substr(0, limit))
                    << at << ": " << copied.bytes.size() << " bytes";
            }
        }
        // The limit at the very end: everything fits.
        const Copied whole = copyTurns(image, c.layout, ChecksumType::Crc32, 3, expected.bytes.size());
        EXPECT_TRUE(whole.result.status.ok()) << c.what;
        EXPECT_TRUE(whole.bytes == expected.bytes) << c.what;
    }
}

// A read that fails at once (procfs memory at address 0 is never mapped) writes nothing.
TEST(CopyInTurns, ReadFailureAtTheStartWritesNothing) {
    const test::TempFolder folder;
    auto input = platform::InputFile::open("/proc/self/mem");
    auto output = platform::OutputFile::openWorking(folder / "out", [] {});
    if (!input.ok()) GTEST_SKIP() << "no /proc/self/mem here";
    ASSERT_TRUE(output.ok());
    for (const std::size_t workers : {1u, 3u}) {
        const CopyResult result = copyInTurns(*input, *output, {1024, true, ByteOrder::Little}, ChecksumType::Crc32,
                                              workers);
        ASSERT_FALSE(result.status.ok());
        EXPECT_EQ(result.status.failure().text.rfind("read /proc/self/mem: ", 0), 0u) << result.status.failure().text;
        EXPECT_EQ(result.bytesRead, 0u);
        EXPECT_EQ(result.checkValues, 0u);
    }
    EXPECT_TRUE(output->close().ok());
    EXPECT_EQ(test::readFile(folder / "out"), "");
}

}  // namespace
}  // namespace lorvantele::upgrade

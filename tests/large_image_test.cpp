// On demand only (ctest label "large"): a sparse image over 4 GiB through the built tool.
// Sizes past 2^32, the byte sum's wrap, section indices past 65,535 and flat memory only show
// on an image this big; the upgrade file is checked record by record while it is streamed, so
// the test holds no more of it than the tool does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "e2e_runner.h"
#include "support/test_support.h"

#ifdef LORVANTELE_HAVE_ZLIB
#include <zlib.h>
#endif

namespace lorvantele::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

// 17 MiB of 0xFF at the end sum to more than 2^32 on their own, so the sum must wrap.
constexpr std::uint64_t ffTail = 17 * MiB;
constexpr std::uint64_t imageSize = 4 * GiB + MiB + ffTail;
constexpr std::uint64_t section = 65536;
// 65,536 full sections cover the first 4 GiB; the last 18 MiB add 288 more, the first of them
// with index 0 again.
constexpr std::uint64_t recordCount = (imageSize + section - 1) / section;

// The image's non-zero places: a pattern at the start, one across the 4 GiB mark (so it also
// crosses a section boundary and a 32-bit offset), and the 0xFF tail; the rest is a hole. The
// regions must not overlap.
struct Region {
    std::uint64_t offset;
    std::uint64_t size;
    bool pattern;  // a byte from the offset, else 0xFF
};
constexpr Region regions[] = {
    {0, 4096, true},
    {4 * GiB - 40 * KiB, 80 * KiB, true},
    {imageSize - ffTail, ffTail, false},
};

unsigned char patternByte(std::uint64_t offset) {
    return static_cast<unsigned char>((offset * 2654435761u) >> 13) | 1;  // never 0
}

// The image's bytes at [offset, offset + into.size()), from the regions alone.
void expectedBytes(std::uint64_t offset, std::span<unsigned char> into) {
    std::fill(into.begin(), into.end(), 0);
    const std::uint64_t end = offset + into.size();
    for (const Region& region : regions) {
        const std::uint64_t from = std::max(offset, region.offset);
        const std::uint64_t to = std::min(end, region.offset + region.size);
        for (std::uint64_t at = from; at < to; ++at) into[at - offset] = region.pattern ? patternByte(at) : 0xFF;
    }
}

void makeSparseImage(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(imageSize)), 0);
    std::vector<unsigned char> chunk(MiB);
    for (const Region& region : regions) {
        for (std::uint64_t at = region.offset; at < region.offset + region.size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), region.offset + region.size - at));
            expectedBytes(at, std::span(chunk).first(n));
            ASSERT_EQ(::pwrite(fd, chunk.data(), n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
            at += n;
        }
    }
    ASSERT_EQ(::close(fd), 0);
}

// The byte order's 4- and 2-byte numbers.
std::uint32_t number(const unsigned char* bytes, int count, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= std::uint32_t{bytes[i]} << (8 * (bigEndian ? count - 1 - i : i));
    return value;
}

// The image is sparse; the upgrade file is not: the image's size plus 8 bytes a record.
bool roomFor(const fs::path& folder) {
    const std::uint64_t needed = imageSize + 8 * recordCount + 256 * MiB;
    const std::uint64_t available = fs::space(folder).available;
    if (available >= needed) return true;
    std::printf("skipped: needs %llu MiB free in %s, has %llu MiB\n", static_cast<unsigned long long>(needed / MiB),
                folder.c_str(), static_cast<unsigned long long>(available / MiB));
    return false;
}

struct LargeCase {
    const char* name;
    bool crc32;
    bool bigEndian;
    const char* sectionArgument;  // as given to -s
    std::uint64_t section;        // what the tool cuts
    const char* madeBy;           // the options the checker names after "lorvantele -n big.bin"
};

// 64 KiB sections under sum32: the byte sum wraps and the section index wraps after 65,535.
// The largest section there is (a huge -s is cut to 2^30 bytes) under CRC-32, big-endian: four
// records of 1 GiB and one of the rest, far past the checker's first MiB. zlib is the
// independent reference for every CRC.
const LargeCase largeCases[] = {
    {"Sum32In64KiBSections", false, false, "65536", 65536, " -s 65536"},
#ifdef LORVANTELE_HAVE_ZLIB
    {"Crc32BigEndianInSectionsOf1GiB", true, true, "9223372036854775807", GiB, " -t crc32 -e big -s 1073741824"},
#endif
};

std::uint32_t update(bool crc32, std::uint32_t value, const unsigned char* data, std::size_t size) {
#ifdef LORVANTELE_HAVE_ZLIB
    if (crc32) return static_cast<std::uint32_t>(::crc32(value, data, static_cast<uInt>(size)));
#endif
    for (std::size_t i = 0; i < size; ++i) value += data[i];
    return value;
}

class LargeImage : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeImage, OverFourGiB) {
    const LargeCase& c = GetParam();
    TempDir folder;
    if (!roomFor(folder.path())) GTEST_SKIP() << "not enough free disk";
    makeSparseImage(folder.path() / "big.bin");
    const std::uint64_t records = (imageSize + c.section - 1) / c.section;
    const char* type = c.crc32 ? "crc32" : "sum32";

    // The whole value, computed apart from the records.
    std::vector<unsigned char> chunk(MiB), expected(MiB);
    std::uint32_t whole = 0;
    std::uint64_t fullSum = 0;
    for (std::uint64_t offset = 0; offset < imageSize; offset += chunk.size()) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), imageSize - offset));
        expectedBytes(offset, std::span(chunk).first(size));
        whole = update(c.crc32, whole, chunk.data(), size);
        for (std::size_t i = 0; i < size; ++i) fullSum += chunk[i];
    }
    ASSERT_GT(fullSum, std::uint64_t{1} << 32) << "the fixture must make the sum wrap";
    const std::string tag = test::hexTag(whole, c.bigEndian);

    const RunResult run = runTool(folder.path(), {"-n", "big.bin", "-t", type, "-e", c.bigEndian ? "big" : "little",
                                                  "-s", c.sectionArgument});
    EXPECT_EQ(run.out, "big.bin " + std::to_string(imageSize) + " " + type + " " + tag + "\n");
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.status, 0);
    std::printf("peak resident set of the tool: %ld KiB\n", run.peakResidentKiB);
    EXPECT_LE(run.peakResidentKiB, static_cast<long>(16 * KiB)) << "memory must not grow with the image or section";

    const fs::path upgrade = folder.path() / ("big.bin." + std::string(type) + "[" + tag + "]");
    ASSERT_TRUE(fs::exists(upgrade));
    EXPECT_EQ(fs::file_size(upgrade), imageSize + 8 * records + 4);

    // Stream the upgrade file record by record: data as the image holds it, mark, index modulo
    // 65,536, the section's own value; then the whole value.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(upgrade.c_str(), "rb"), std::fclose);
    ASSERT_TRUE(file);
    for (std::uint64_t index = 0; index < records; ++index) {
        const std::uint64_t start = index * c.section;
        const std::uint64_t end = std::min(start + c.section, imageSize);
        std::uint32_t value = 0;
        for (std::uint64_t offset = start; offset < end; offset += chunk.size()) {
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - offset));
            ASSERT_EQ(std::fread(chunk.data(), 1, size, file.get()), size) << "record " << index;
            expectedBytes(offset, std::span(expected).first(size));
            ASSERT_EQ(std::memcmp(chunk.data(), expected.data(), size), 0) << "data of record " << index;
            value = update(c.crc32, value, chunk.data(), size);
        }
        unsigned char trailer[8];
        ASSERT_EQ(std::fread(trailer, 1, 8, file.get()), 8u) << "record " << index;
        ASSERT_EQ(trailer[0], 0xAA) << "mark of record " << index;
        ASSERT_EQ(trailer[1], 0xAA) << "mark of record " << index;
        ASSERT_EQ(number(trailer + 2, 2, c.bigEndian), index % 65536) << "index of record " << index;
        ASSERT_EQ(number(trailer + 4, 4, c.bigEndian), value) << "value of record " << index;
    }
    unsigned char last[5];
    ASSERT_EQ(std::fread(last, 1, 5, file.get()), 4u) << "the whole value ends the file";
    EXPECT_EQ(number(last, 4, c.bigEndian), whole);

    // The checker finds the layout of a file over 4 GiB, with either order open, in bounded memory.
    const std::string name = upgrade.filename().string();
    const RunResult check = runTool(folder.path(), {name}, RunOptions{.program = Program::Checker});
    EXPECT_EQ(check.out, name + ": OK " + type + (c.bigEndian ? ", big-endian, " : ", little-endian, ") +
                             std::to_string(records) + " sections of " + std::to_string(c.section) +
                             " bytes with mark and index, whole value appended; image " + std::to_string(imageSize) +
                             " bytes; made by lorvantele -n big.bin" + c.madeBy + "\n");
    EXPECT_EQ(check.status, 0) << check.err;
    std::printf("peak resident set of the checker: %ld KiB\n", check.peakResidentKiB);
    EXPECT_LE(check.peakResidentKiB, static_cast<long>(16 * KiB));
}

INSTANTIATE_TEST_SUITE_P(Layouts, LargeImage, testing::ValuesIn(largeCases),
                         [](const testing::TestParamInfo<LargeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lorvantele::e2e

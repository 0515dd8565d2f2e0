#include "upgrade/image_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace lorvantele::upgrade {
namespace {

namespace fs = std::filesystem;

// The upgrade file's bytes as the layout defines them, built the plain way: each section's
// bytes, then its mark, index and check value, computed over the section alone.
std::vector<std::byte> expectedRecords(std::span<const std::byte> image, const RecordLayout& layout,
                                       ChecksumType type) {
    if (layout.sectionSize == 0) return {image.begin(), image.end()};
    std::vector<std::byte> out;
    std::uint32_t index = 0;
    for (std::size_t at = 0; at < image.size(); at += layout.sectionSize, ++index) {
        const auto section = image.subspan(at, std::min<std::size_t>(layout.sectionSize, image.size() - at));
        out.insert(out.end(), section.begin(), section.end());
        if (layout.sectionMarks) {
            out.insert(out.end(), {std::byte{0xAA}, std::byte{0xAA}});
            const auto i = encode16(static_cast<std::uint16_t>(index), layout.order);
            out.insert(out.end(), i.begin(), i.end());
        }
        const auto value = encode32(checksumUpdate(type, 0, section), layout.order);
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

class CopyImage : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("lorvantele-copy-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::vector<std::byte> run(std::span<const std::byte> image, const RecordLayout& layout,
                               ChecksumType type, std::uint32_t& wholeValue) {
        const fs::path in = folder_ / "image.bin";
        const fs::path out = folder_ / "upgrade.bin";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        fs::remove(out);
        Failure failure;
        auto input = platform::InputFile::open(in.string(), failure);
        auto output = platform::OutputFile::openAppend(out.string(), failure);
        EXPECT_TRUE(input && output) << failure.text;
        const Console console{[](std::string_view) {}, [](std::string_view) {}};
        const CopyResult result = copyImage(*input, *output, layout, type, "crc32", console);
        EXPECT_FALSE(result.failure);
        EXPECT_EQ(result.bytesRead, image.size());
        EXPECT_FALSE(output->close());
        wholeValue = result.wholeValue;
        std::ifstream file(out, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return {reinterpret_cast<const std::byte*>(bytes.data()),
                reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()};
    }

    fs::path folder_;
};

// Section sizes around the copy's own boundaries: pieces short enough to be staged beside
// their trailers and long enough to go out directly (4 KiB), and sections that end just
// before, at and just after a read buffer (256 KiB) or span several buffers.
TEST_F(CopyImage, WritesEveryLayoutAsDefinedAndJoinsTheWholeValue) {
    std::mt19937 random(7);
    std::vector<std::byte> image(700'001);
    for (auto& b : image) b = static_cast<std::byte>(random());
    for (const ChecksumType type : {ChecksumType::Crc32, ChecksumType::Sum32}) {
        const std::uint32_t whole = checksumUpdate(type, 0, image);
        for (const std::uint64_t size : {0ull, 1ull, 7ull, 1024ull, 4095ull, 4096ull, 4097ull, 5000ull,
                                         262'143ull, 262'144ull, 262'145ull, 1ull << 20}) {
            for (const bool marks : {false, true}) {
                const RecordLayout layout{size, marks, marks ? ByteOrder::Big : ByteOrder::Little};
                std::uint32_t value = 0;
                const auto written = run(image, layout, type, value);
                EXPECT_TRUE(written == expectedRecords(image, layout, type))
                    << "section " << size << (marks ? " with marks" : "");
                EXPECT_EQ(value, whole) << "section " << size;
            }
        }
    }
}

}  // namespace
}  // namespace lorvantele::upgrade

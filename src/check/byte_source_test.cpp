#include "check/byte_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "check/check_file.h"
#include "check/json_report.h"
#include "check/report_text.h"
#include "support/files.h"
#include "support/reference_encoder.h"
#include "support/test_support.h"

namespace lorvantele::check {
namespace {

namespace fs = std::filesystem;
using Folder = test::TempFolder;

std::string asText(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every read of the held bytes gives what the same read of the file gives: the bytes, and the
// end at and past the file's end, copied or in place.
TEST(ByteSource, HeldBytesReadAsTheFile) {
    Folder folder;
    const std::string bytes = test::randomText(10000, 3);
    test::writeFile(folder / "f", bytes);
    const Result<platform::InputFile> input = platform::InputFile::open(folder / "f");
    ASSERT_TRUE(input.ok()) << input.failure().text;
    const Result<HeldBytes> held = HeldBytes::read(*input, bytes.size());
    ASSERT_TRUE(held.ok()) << held.failure().text;
    ASSERT_EQ(asText(held->bytes()), bytes);
    const ByteSource file(*input);
    const ByteSource memory(*input, held->bytes());
    EXPECT_FALSE(file.held());
    EXPECT_TRUE(memory.held());
    struct Read {
        std::uint64_t offset;
        std::size_t count;
    };
    for (const Read read : {Read{0, 1}, Read{0, 10000}, Read{0, 20000}, Read{4095, 4097}, Read{9999, 8},
                            Read{10000, 1}, Read{10001, 5}, Read{std::uint64_t{1} << 40, 1}}) {
        SCOPED_TRACE(std::to_string(read.offset) + " " + std::to_string(read.count));
        std::vector<std::byte> a(read.count), b(read.count), scratch(read.count);
        const Result<platform::BytesRead> fromFile = file.readAt(read.offset, a);
        const Result<platform::BytesRead> fromMemory = memory.readAt(read.offset, b);
        ASSERT_TRUE(fromFile.ok() && fromMemory.ok());
        EXPECT_EQ(fromFile->count, fromMemory->count);
        EXPECT_EQ(fromFile->endOfFile, fromMemory->endOfFile);
        EXPECT_EQ(asText(std::span(a).first(fromFile->count)), asText(std::span(b).first(fromMemory->count)));
        const Result<std::span<const std::byte>> fileBytes = file.bytesAt(read.offset, read.count, scratch);
        const Result<std::span<const std::byte>> heldBytes = memory.bytesAt(read.offset, read.count, {});
        ASSERT_TRUE(fileBytes.ok() && heldBytes.ok());
        EXPECT_EQ(asText(*fileBytes), asText(*heldBytes));
    }
}

// Whatever the size taken, the bytes held are the file's from its start, up to one byte past
// that size: a file that shrank is held whole, one that grew cut one byte past the size.
TEST(ByteSource, HeldAsReadWhateverTheSizeTaken) {
    Folder folder;
    const std::string bytes = test::randomText(5000, 4);
    test::writeFile(folder / "f", bytes);
    const Result<platform::InputFile> input = platform::InputFile::open(folder / "f");
    ASSERT_TRUE(input.ok()) << input.failure().text;
    for (const std::uint64_t size : {0, 1, 4999, 5000, 5001, 100000}) {
        const Result<HeldBytes> held = HeldBytes::read(*input, size);
        ASSERT_TRUE(held.ok()) << held.failure().text;
        EXPECT_EQ(asText(held->bytes()), bytes.substr(0, static_cast<std::size_t>(size) + 1)) << size;
    }
}

// What the checker says of one file, checked with the layout given or found: the report as text
// and JSON, the exit status and the image extracted.
struct Outcome {
    std::string text;
    std::string json;
    int status;
    std::string image;
};

Outcome checkOnce(const Folder& folder, const std::string& file, const CheckOptions& options, const CheckHooks& hooks) {
    const std::string out = folder / "out.bin";
    const FileReport report = checkFile(file, options, out, hooks);
    Outcome outcome{reportLine(report, options), jsonLine(report, options), exitStatus({report.status}), ""};
    if (fs::exists(out)) {
        outcome.image = test::readFile(out);
        fs::remove(out);
    }
    return outcome;
}

CheckHooks heldUpTo(std::uint64_t bound, std::size_t slices = 0) {
    CheckHooks hooks;
    hooks.heldBound = bound;
    hooks.slicing.slices = slices;
    return hooks;
}

struct Shape {
    const char* name;
    std::function<void(std::string&)> change;
};

const Shape shapes[] = {
    {"as made", [](std::string&) {}},
    {"one byte flipped", [](std::string& f) { if (!f.empty()) f[f.size() / 2] ^= 0x40; }},
    {"cut by 3", [](std::string& f) { f.resize(f.size() > 3 ? f.size() - 3 : 0); }},
    {"cut to half", [](std::string& f) { f.resize(f.size() / 2); }},
    {"2 bytes added", [](std::string& f) { f += "xy"; }},
};

struct Made {
    test::CheckType type;
    std::uint64_t section;
    bool marks;
    bool bigEndian;
    bool wholeValue;
};

const Made mades[] = {
    {test::CheckType::Crc32, 0, false, false, true},    {test::CheckType::Crc32, 0, false, true, false},
    {test::CheckType::Crc32, 1024, true, false, true},  {test::CheckType::Crc32, 1024, false, true, true},
    {test::CheckType::Crc32, 4096, true, true, false},  {test::CheckType::Sum32, 0, false, false, true},
    {test::CheckType::Sum32, 1024, true, false, true},  {test::CheckType::Sum32, 2048, false, false, false},
};

// Options that give the layout the file was made with.
CheckOptions givenFor(const Made& made) {
    CheckOptions options;
    options.order = made.bigEndian ? record::ByteOrder::Big : record::ByteOrder::Little;
    options.section = static_cast<std::int64_t>(made.section);
    options.marks = made.marks;
    options.wholeValue = made.wholeValue;
    return options;
}

void expectSameOutcome(const Folder& folder, const std::string& file, const CheckOptions& options) {
    const Outcome read = checkOnce(folder, file, options, heldUpTo(0));
    const Outcome held = checkOnce(folder, file, options, heldUpTo(UINT64_MAX));
    const Outcome byDefault = checkOnce(folder, file, options, {});
    EXPECT_EQ(read.text, held.text);
    EXPECT_EQ(read.json, held.json);
    EXPECT_EQ(read.status, held.status);
    EXPECT_TRUE(read.image == held.image);
    EXPECT_EQ(read.text, byDefault.text);
    EXPECT_TRUE(read.image == byDefault.image);
    // In ranges side by side, each held range reads where the one before ends.
    const Outcome readInRanges = checkOnce(folder, file, options, heldUpTo(0, 4));
    const Outcome heldInRanges = checkOnce(folder, file, options, heldUpTo(UINT64_MAX, 4));
    EXPECT_EQ(readInRanges.text, heldInRanges.text);
    EXPECT_EQ(readInRanges.json, heldInRanges.json);
    EXPECT_TRUE(readInRanges.image == heldInRanges.image);
}

// The held bytes and the file read pass by pass give the same report, exit status and image, for
// every type, order, section size, marks and whole value on and off, found and given, on files as
// made, damaged, cut and extended, of sizes around the bound on what is held.
TEST(ByteSource, HeldAndReadFilesGiveTheSameReports) {
    const std::uint64_t bound = heldFileBound;
    for (const Made& made : mades) {
        for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{700}, bound - 5, bound - 4, bound - 3, bound + 1, 3 * bound}) {
            const std::string image = test::randomText(static_cast<std::size_t>(size), static_cast<unsigned>(size) + 1);
            const test::ReferenceFile made_ = test::encodeUpgrade(image, {made.type, made.section, made.marks, made.bigEndian, made.wholeValue});
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(std::string(test::typeName(made.type)) + " -s " + std::to_string(made.section) + " -p " +
                             std::to_string(made.marks) + " -c " + std::to_string(made.wholeValue) +
                             (made.bigEndian ? " -e big" : "") + ", image " + std::to_string(size) + ", " + shape.name);
                Folder folder;
                std::string bytes = made_.bytes;
                shape.change(bytes);
                const std::string file = folder / ("img.bin." + std::string(test::typeName(made.type)) + "[" + made_.tag + "]");
                test::writeFile(file, bytes);
                test::writeFile(folder / "img.bin", image);
                expectSameOutcome(folder, file, CheckOptions{});
                expectSameOutcome(folder, file, givenFor(made));
                CheckOptions compared;
                compared.image = folder / "img.bin";
                expectSameOutcome(folder, file, compared);
            }
        }
    }
}

// Files whose search is ambiguous or finds too little: all zeros under sum32, a zero run led by
// one byte, a file shorter than any record.
TEST(ByteSource, HeldAndReadAgreeOnAmbiguousAndShortFiles) {
    const std::string files[] = {std::string(4096, '\0'), std::string(1, '\x01') + std::string(3000, '\0'), "abc", ""};
    for (const std::string& bytes : files) {
        for (const char* type : {"sum32", "crc32"}) {
            SCOPED_TRACE(std::string(type) + ", " + std::to_string(bytes.size()) + " bytes");
            Folder folder;
            const std::string file = folder / ("img.bin." + std::string(type) + "[00000000]");
            test::writeFile(file, bytes);
            expectSameOutcome(folder, file, CheckOptions{});
        }
    }
}

// A file the system makes as it is read (procfs: size 0, yet bytes) is never held: its size at
// the open says nothing of what a read gives, so it is read pass by pass as before.
TEST(ByteSource, GeneratedFileIsReadAsBefore) {
    if (!fs::exists("/proc/version")) GTEST_SKIP() << "skipped: no /proc/version (procfs)";
    Folder folder;
    CheckOptions options;
    options.type = "crc32";
    const Outcome read = checkOnce(folder, "/proc/version", options, heldUpTo(0));
    const Outcome held = checkOnce(folder, "/proc/version", options, heldUpTo(UINT64_MAX));
    EXPECT_EQ(read.text, held.text);
    EXPECT_EQ(read.json, held.json);
}

// A held file changed after the one read is still an error: the file's state, taken at the open
// and again after the last pass, tells it, whether the layout was found or given and the image
// went to a file.
TEST(ByteSource, HeldFileChangedAfterItsReadIsAnError) {
    const std::string image = test::randomText(3000, 9);
    const test::ReferenceFile made = test::encodeUpgrade(image, {test::CheckType::Crc32, 1024, true, false, true});
    const std::function<void(std::string&)> changes[] = {
        [](std::string& f) { f[100] ^= 1; }, [](std::string& f) { f.pop_back(); }, [](std::string& f) { f += 'x'; }};
    for (const auto& change : changes) {
        for (const bool given : {false, true}) {
            Folder folder;
            const std::string file = folder / ("img.bin.crc32[" + made.tag + "]");
            test::writeFile(file, made.bytes);
            fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
            CheckHooks hooks = heldUpTo(UINT64_MAX);
            hooks.afterSearch = [&] {
                std::string bytes = test::readFile(file);
                change(bytes);
                test::writeFile(file, bytes);
            };
            const FileReport report =
                checkFile(file, given ? givenFor({test::CheckType::Crc32, 1024, true, false, true}) : CheckOptions{},
                          folder / "out.bin", hooks);
            EXPECT_EQ(report.status, FileReport::Status::Unchecked);
            EXPECT_EQ(report.reason, "the file changed while it was checked");
            EXPECT_FALSE(fs::exists(folder / "out.bin"));
        }
    }
}

}  // namespace
}  // namespace lorvantele::check

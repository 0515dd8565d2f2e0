#include "check/check_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "support/files.h"
#include "support/reference_encoder.h"
#include "support/test_support.h"

namespace lorvantele::check {
namespace {

namespace fs = std::filesystem;
using checksum::ChecksumType;
using record::ByteOrder;
using Kind = Problem::Kind;
using Status = FileReport::Status;
using Folder = test::TempFolder;

CheckHooks slicedHooks(std::size_t slices) {
    CheckHooks hooks;
    hooks.slicing.slices = slices;
    return hooks;
}

CheckHooks hooksBeforeImagePass(std::function<void()> change) {
    CheckHooks hooks;
    hooks.beforeImagePass = std::move(change);
    return hooks;
}

CheckHooks hooksAfterSearch(std::function<void()> change) {
    CheckHooks hooks;
    hooks.afterSearch = std::move(change);
    return hooks;
}

std::string readBytes(const std::string& path) { return test::readFile(path); }
void writeBytes(const std::string& path, const std::string& bytes) { test::writeFile(path, bytes); }

struct Build {
    ChecksumType type;
    ByteOrder order;
    std::uint64_t section;
    bool marks;
    bool wholeValue;
};

const char* typeName(ChecksumType type) { return type == ChecksumType::Crc32 ? "crc32" : "sum32"; }

// Writes `image` as img.bin and its upgrade file, made the plain way, under its final name.
std::string buildUpgrade(const Folder& folder, const std::string& image, const Build& build) {
    writeBytes(folder / "img.bin", image);
    const test::ReferenceFile file = test::encodeUpgrade(
        image, {build.type == ChecksumType::Crc32 ? test::CheckType::Crc32 : test::CheckType::Sum32, build.section,
                build.marks, build.order == ByteOrder::Big, build.wholeValue});
    const std::string final = folder / (std::string("img.bin.") + typeName(build.type) + "[" + file.tag + "]");
    writeBytes(final, file.bytes);
    return final;
}

std::string randomImage(std::size_t size) { return test::randomText(size, static_cast<unsigned>(size)); }

struct Image {
    const char* name;
    std::string bytes;
    std::uint64_t section;  // for the sectioned layouts
};

const Image images[] = {
    {"empty", "", 16},
    {"oneByte", "x", 16},
    {"exactMultiple", randomImage(64), 16},
    {"oneByteOver", randomImage(65), 16},
    {"indexWraps", randomImage(65'537), 1},  // 65,537 sections: the index goes back to 0
    {"zeroRun", std::string(4096, '\0'), 1024},
    {"random", randomImage(5000), 512},
};

struct LayoutChoice {
    std::uint64_t sectioned;  // 0: whole file
    bool marks;
    bool wholeValue;
};

const LayoutChoice layouts[] = {
    {0, false, true}, {0, false, false}, {1, true, true}, {1, false, true}, {1, true, false}, {1, false, false},
};

// Every image, type, order and layout: the builder's file checks OK with the layout given and
// with it found, and the image comes back byte for byte.
TEST(CheckFile, RoundTrips) {
    for (const Image& image : images) {
        for (const ChecksumType type : {ChecksumType::Sum32, ChecksumType::Crc32}) {
            for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
                for (const LayoutChoice& choice : layouts) {
                    const std::uint64_t section = choice.sectioned ? image.section : 0;
                    Folder folder;
                    const std::string file =
                        buildUpgrade(folder, image.bytes, {type, order, section, choice.marks, choice.wholeValue});
                    SCOPED_TRACE(std::string(image.name) + " " + fs::path(file).filename().string() + " -s " +
                                 std::to_string(section) + " -p " + std::to_string(choice.marks) + " -c " +
                                 std::to_string(choice.wholeValue) + (order == ByteOrder::Big ? " -e big" : ""));

                    CheckOptions given;
                    given.order = order;
                    given.section = static_cast<std::int64_t>(section);
                    given.marks = choice.marks;
                    given.wholeValue = choice.wholeValue;
                    const FileReport checked = checkFile(file, given, folder / "given.out");
                    ASSERT_EQ(checked.status, Status::Ok) << checked.reason;
                    EXPECT_EQ(readBytes(folder / "given.out"), image.bytes);
                    EXPECT_EQ(checked.layouts.front().imageSize, image.bytes.size());

                    const FileReport found = checkFile(file, CheckOptions{}, folder / "found.out");
                    // Under sum32 a file of zero bytes fits many layouts that give other images.
                    const std::string bytes = readBytes(file);
                    if (found.ambiguous && type == ChecksumType::Sum32 &&
                        bytes.find_first_not_of('\0') == std::string::npos) {
                        continue;
                    }
                    ASSERT_EQ(found.status, Status::Ok) << found.reason;
                    EXPECT_EQ(readBytes(folder / "found.out"), image.bytes);
                }
            }
        }
    }
}

struct Corruption {
    const char* name;
    std::function<void(std::string&)> change;
    bool giveLayout;
    Kind kind;
    std::optional<std::uint64_t> section;
    std::uint64_t offset;
};

// 64 bytes in sections of 16 with mark, index and whole value: records at 0, 24, 48 and 72 (data
// 16 bytes, mark, index, check value), the whole value at 96, 100 bytes in all.
const Corruption corruptions[] = {
    {"imageData", [](std::string& f) { f[30] ^= 1; }, false, Kind::WrongCheckValue, 1, 44},
    {"mark", [](std::string& f) { f[41] ^= 1; }, false, Kind::WrongMark, 1, 40},
    {"index", [](std::string& f) { f[42] ^= 1; }, false, Kind::WrongIndex, 1, 42},
    {"sectionValue", [](std::string& f) { f[47] ^= 1; }, false, Kind::WrongCheckValue, 1, 44},
    {"wholeValue", [](std::string& f) { f[98] ^= 1; }, false, Kind::WrongWholeValue, std::nullopt, 96},
    {"cutShort", [](std::string& f) { f.pop_back(); }, false, Kind::CutShort, std::nullopt, 99},
    {"byteAppended", [](std::string& f) { f += 'x'; }, false, Kind::ExtraBytes, std::nullopt, 100},
    // In the first record nothing tells its section size: it is given.
    {"firstSectionData", [](std::string& f) { f[5] ^= 1; }, true, Kind::WrongCheckValue, 0, 20},
    {"firstMark", [](std::string& f) { f[16] ^= 1; }, true, Kind::WrongMark, 0, 16},
};

// Every row alike with the layout found, given in part or in full, and checked in one range or
// in four: the report does not depend on how the work was cut up.
TEST(CheckFile, CorruptionNamesSectionAndOffset) {
    for (const ChecksumType type : {ChecksumType::Crc32, ChecksumType::Sum32}) {
        for (const Corruption& c : corruptions) {
            for (const bool full : {false, true}) {
                for (const std::size_t slices : {1u, 4u}) {
                    SCOPED_TRACE(std::string(c.name) + " " + typeName(type) + (full ? " layout given" : "") +
                                 " slices " + std::to_string(slices));
                    Folder folder;
                    const std::string file = buildUpgrade(folder, randomImage(64), {type, ByteOrder::Little, 16, true, true});
                    std::string bytes = readBytes(file);
                    c.change(bytes);
                    writeBytes(file, bytes);
                    CheckOptions options;
                    if (c.giveLayout || full) options.section = 16;
                    if (full) {
                        options.marks = true;
                        options.wholeValue = true;
                    }
                    const FileReport report = checkFile(file, options, folder / "out.bin", slicedHooks(slices));
                    ASSERT_EQ(report.status, Status::Failed) << report.reason;
                    EXPECT_EQ(report.problem->kind, c.kind);
                    EXPECT_EQ(report.problem->section, c.section);
                    EXPECT_EQ(report.problem->offset, c.offset);
                    EXPECT_FALSE(fs::exists(folder / "out.bin"));
                    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 2) << "a temporary file was left";
                }
            }
        }
    }
}

// A big-endian file told in its own order: with the order left open, a bad record at the start
// of a later range, and a bad record after the first with only the section size given.
TEST(CheckFile, ReportsTellTheOrderTheFileShows) {
    const std::string image = randomImage(64);
    for (const ChecksumType type : {ChecksumType::Crc32, ChecksumType::Sum32}) {
        for (const bool marks : {false, true}) {
            for (const bool full : {false, true}) {
                for (const std::size_t slices : {1u, 4u}) {
                    SCOPED_TRACE(std::string(typeName(type)) + (marks ? " marks" : "") + (full ? " -p -c given" : "") +
                                 " slices " + std::to_string(slices));
                    Folder folder;
                    const std::string file = buildUpgrade(folder, image, {type, ByteOrder::Big, 16, marks, true});
                    std::string bytes = readBytes(file);
                    const std::size_t record = marks ? 24 : 20;
                    bytes[2 * record + 3] ^= 0x01;  // section 2: the first of the third range
                    writeBytes(file, bytes);
                    CheckOptions options;
                    options.section = 16;
                    if (full) {
                        options.marks = marks;
                        options.wholeValue = true;
                    }
                    const FileReport report = checkFile(file, options, std::nullopt, slicedHooks(slices));
                    ASSERT_EQ(report.status, Status::Failed) << report.reason;
                    EXPECT_EQ(report.problem->kind, Kind::WrongCheckValue);
                    EXPECT_EQ(report.problem->section, 2u);
                    const auto data = std::as_bytes(std::span(bytes.data() + 2 * record, 16));
                    const std::uint32_t value = checksum::checksumUpdate(type, 0, data);
                    EXPECT_EQ(report.problem->expected, hexBytes(record::encode32(value, ByteOrder::Big)));
                    ASSERT_FALSE(report.layouts.empty());
                    EXPECT_EQ(report.layouts.front().layout.records.order, ByteOrder::Big);
                }
            }
        }
    }
}

// Where a layout given is cut short or has bytes added at its end, the report says by how many
// bytes: up to 12, the trailer and whole value of a record with marks, and any added bytes.
TEST(CheckFile, CutShortOrExtendedByTheCount) {
    struct Layout {
        std::uint64_t section;
        bool marks;
        std::uint64_t largestCut;  // the bytes the file's end can tell
    };
    const std::string image = randomImage(64);
    for (const ChecksumType type : {ChecksumType::Crc32, ChecksumType::Sum32}) {
        for (const Layout& layout : {Layout{16, true, 12}, Layout{16, false, 8}, Layout{0, false, 4}}) {
            Folder folder;
            const std::string file = buildUpgrade(folder, image, {type, ByteOrder::Little, layout.section, layout.marks, true});
            const std::string intact = readBytes(file);
            CheckOptions options;
            options.section = static_cast<std::int64_t>(layout.section);
            options.marks = layout.marks;
            options.wholeValue = true;
            for (std::uint64_t count = 1; count <= 12; ++count) {
                for (const bool cut : {true, false}) {
                    if (cut && count > layout.largestCut) continue;
                    SCOPED_TRACE(std::string(typeName(type)) + " -s " + std::to_string(layout.section) +
                                 (cut ? " cut by " : " extended by ") + std::to_string(count));
                    writeBytes(file, cut ? intact.substr(0, intact.size() - count)
                                         : intact + randomImage(static_cast<std::size_t>(count)));
                    const FileReport report = checkFile(file, options, std::nullopt);
                    ASSERT_EQ(report.status, Status::Failed) << report.reason;
                    EXPECT_EQ(report.problem->kind, cut ? Kind::CutShort : Kind::ExtraBytes);
                    EXPECT_EQ(report.problem->byteCount, count);
                    EXPECT_EQ(report.problem->wholeValueMissing, cut && count == 4);
                }
            }
        }
    }
}

TEST(CheckFile, WrongTagInTheName) {
    Folder folder;
    const std::string file = buildUpgrade(folder, "abcdef", {ChecksumType::Sum32, ByteOrder::Little, 4, true, true});
    ASSERT_EQ(fs::path(file).filename(), "img.bin.sum32[55020000]");
    const std::string renamed = folder / "img.bin.sum32[55020001]";
    fs::rename(file, renamed);
    const FileReport report = checkFile(renamed, CheckOptions{}, std::nullopt);
    ASSERT_EQ(report.status, Status::Failed);
    EXPECT_EQ(report.problem->kind, Kind::WrongTag);
    EXPECT_EQ(report.problem->expected, "55020000");
    EXPECT_EQ(report.problem->found, "55020001");
}

// Eight zero bytes under sum32: the whole file with a zero whole value, or one section of four
// bytes without marks, each with its zero value, and more. The options offered settle it: each
// layout listed, given in full, is the one answer.
TEST(CheckFile, AmbiguousUnderSum32UntilTheOptionsSettleIt) {
    Folder folder;
    const std::string file = buildUpgrade(folder, std::string(8, '\0'), {ChecksumType::Sum32, ByteOrder::Little, 4, false, false});
    const FileReport open = checkFile(file, CheckOptions{}, std::nullopt);
    EXPECT_EQ(open.status, Status::Unchecked);
    EXPECT_TRUE(open.ambiguous);
    ASSERT_GE(open.layouts.size(), 2u);
    for (const FoundLayout& listed : open.layouts) {
        const BuilderOptions builder = builderOptions(listed);
        CheckOptions settled;
        settled.section = builder.section;
        if (builder.section > 0) settled.marks = builder.marks;
        settled.wholeValue = builder.wholeValue;
        const FileReport report = checkFile(file, settled, std::nullopt);
        ASSERT_EQ(report.status, Status::Ok) << report.reason;
        EXPECT_EQ(report.layouts.front().imageSize, listed.imageSize);
    }
}

// Sum32 images that start with long runs of zeros or end in padding, found without options.
// Every section size fits the zeros themselves; the record that reaches past them decides. Built
// with the defaults, zeros longer than the rest and 4 bytes are also sections without marks or
// whole value of a shorter image (the first section all zeros, the last the rest): ambiguous.
TEST(CheckFile, ZeroLedAndPaddedImagesFound) {
    struct Row {
        const char* name;
        std::string image;
        Build build;
        bool ambiguous = false;
    };
    const std::string tail = randomImage(4096);
    const Row rows[] = {
        {"1 MiB of zeros", std::string(1u << 20, '\0') + tail, {ChecksumType::Sum32, ByteOrder::Little, 0, true, true},
         true},
        {"64 MiB of zeros", std::string(64u << 20, '\0') + tail, {ChecksumType::Sum32, ByteOrder::Little, 0, true, true},
         true},
        {"padded with 0xFF", tail + std::string((4u << 20) - tail.size(), '\xFF'),
         {ChecksumType::Sum32, ByteOrder::Little, 0, true, true}},
        {"zeros, sections without marks", std::string(1u << 20, '\0') + tail,
         {ChecksumType::Sum32, ByteOrder::Big, 1024, false, true}},
        {"zeros, sections with marks", std::string(1u << 20, '\0') + tail,
         {ChecksumType::Sum32, ByteOrder::Little, 1024, true, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Folder folder;
        const std::string file = buildUpgrade(folder, row.image, row.build);
        const FileReport report = checkFile(file, CheckOptions{}, folder / "out.bin");
        if (row.ambiguous) {
            EXPECT_TRUE(report.ambiguous) << report.reason;
            EXPECT_FALSE(fs::exists(folder / "out.bin"));
            continue;
        }
        ASSERT_EQ(report.status, Status::Ok) << report.reason << (report.ambiguous ? " ambiguous" : "");
        EXPECT_EQ(report.layouts.front().layout.records.sectionSize, row.build.section);
        EXPECT_EQ(report.layouts.front().layout.records.order, row.build.order);
        EXPECT_TRUE(readBytes(folder / "out.bin") == row.image);
    }
}

// Under crc32 about one random image in 2,000 has 4 bytes in its first MiB equal to the CRC-32
// of the bytes before them: a first record that checks, of a layout that is not the file's.
TEST(CheckFile, CoincidentFirstRecordDoesNotHideTheLayout) {
    std::string image = randomImage(3u << 20);
    const auto before = std::as_bytes(std::span(image.data(), 1000));
    const auto value = record::encode32(checksum::checksumUpdate(ChecksumType::Crc32, 0, before), ByteOrder::Little);
    std::memcpy(image.data() + 1000, value.data(), 4);
    for (const bool marks : {true, false}) {
        SCOPED_TRACE(marks ? "marks" : "no marks");
        Folder folder;
        const std::string file = buildUpgrade(folder, image, {ChecksumType::Crc32, ByteOrder::Little, 2u << 20, marks, true});
        const FileReport report = checkFile(file, CheckOptions{}, std::nullopt);
        ASSERT_EQ(report.status, Status::Ok) << report.reason;
        EXPECT_EQ(report.layouts.front().layout.records.sectionSize, 2u << 20);
    }
}

// Under crc32 the layouts whose first record lies near the start are tried first at every size
// past the short head's reach: each file below is found in its own layout, its image whole; with
// a later section damaged the near layout fails and the whole search still names that section.
TEST(CheckFile, LayoutsNearTheStartTriedFirstAtEverySize) {
    struct Row {
        std::uint64_t section;
        bool marks;
    };
    const Row rows[] = {{1024, true},  {1024, false},  {12288, true}, {12288, false},
                        {40960, true}, {40960, false}, {262144, true}, {0, false}};
    for (const std::size_t size : {std::size_t{20} << 10, std::size_t{100} << 10, std::size_t{600} << 10,
                                   std::size_t{9} << 20}) {
        const std::string image = randomImage(size);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::to_string(size) + " bytes -s " + std::to_string(row.section) + " -p " +
                         std::to_string(row.marks));
            Folder folder;
            const std::string file = buildUpgrade(folder, image, {ChecksumType::Crc32, ByteOrder::Little, row.section,
                                                                  row.marks, true});
            const FileReport found = checkFile(file, CheckOptions{}, folder / "out.bin");
            ASSERT_EQ(found.status, Status::Ok) << found.reason;
            // One section is told by the image's own size.
            EXPECT_EQ(found.layouts.front().layout.records.sectionSize, std::min<std::uint64_t>(row.section, size));
            EXPECT_EQ(found.layouts.front().layout.records.sectionMarks, row.section > 0 && row.marks);
            EXPECT_EQ(readBytes(folder / "out.bin"), image);
            if (row.section == 0 || 2 * row.section >= size) continue;

            const std::uint64_t trailer = row.marks ? 8 : 4;
            std::string bytes = readBytes(file);
            bytes[row.section + trailer + 7] ^= 1;  // the second section's data
            writeBytes(file, bytes);
            const FileReport damaged = checkFile(file, CheckOptions{}, std::nullopt);
            ASSERT_EQ(damaged.status, Status::Failed) << damaged.reason;
            EXPECT_EQ(damaged.problem->kind, Kind::WrongCheckValue);
            EXPECT_EQ(damaged.problem->section, 1u);
            EXPECT_EQ(damaged.problem->offset, 2 * row.section + trailer + (row.marks ? 4 : 0));
        }
    }
}

// The image written is the image of a pass that fits: a file changed after its layout was
// found gives no image.
TEST(CheckFile, FileChangedBetweenPassesGivesNoImage) {
    const std::string image = randomImage(5000);
    const std::function<void(std::string&)> changes[] = {
        [](std::string& f) { f[100] ^= 1; }, [](std::string& f) { f.pop_back(); }, [](std::string& f) { f += 'x'; }};
    for (const auto& change : changes) {
        Folder folder;
        const std::string file = buildUpgrade(folder, image, {ChecksumType::Sum32, ByteOrder::Little, 1024, true, true});
        // A file this small is read once and held, so only its state tells the change: its
        // modification time is set back first, so that a rewrite within the clock's tick shows.
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
        const auto changeFile = [&] {
            std::string bytes = readBytes(file);
            change(bytes);
            writeBytes(file, bytes);
        };
        const FileReport report = checkFile(file, CheckOptions{}, folder / "out.bin", hooksBeforeImagePass(changeFile));
        EXPECT_EQ(report.status, Status::Unchecked);
        EXPECT_EQ(report.reason, "the file changed while it was checked");
        EXPECT_FALSE(fs::exists(folder / "out.bin"));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 2) << "a temporary file was left";
    }
}

// A file changed between the search's last read and the check's end, whatever the change,
// is no verdict: the passes agreed, but they read a file that is not the one now under the name.
// Its modification time is set back first, so that a rewrite within the clock's tick still
// shows.
TEST(CheckFile, FileChangedAfterTheSearchIsAnError) {
    const std::string image = randomImage(5000);
    struct Change {
        const char* name;
        std::function<void(const std::string&)> apply;
    };
    const Change changes[] = {
        {"rewritten in place, same bytes", [](const std::string& f) { writeBytes(f, readBytes(f)); }},
        {"rewritten in place, one byte", [](const std::string& f) { std::string b = readBytes(f); b[100] ^= 1; writeBytes(f, b); }},
        {"appended to", [](const std::string& f) { writeBytes(f, readBytes(f) + "x"); }},
        {"truncated", [](const std::string& f) { std::string b = readBytes(f); b.pop_back(); writeBytes(f, b); }},
        {"renamed over", [](const std::string& f) { writeBytes(f + ".new", readBytes(f)); fs::rename(f + ".new", f); }},
    };
    CheckOptions given;
    given.order = ByteOrder::Little;
    given.section = 1024;
    given.marks = true;
    given.wholeValue = true;
    for (const Change& change : changes) {
        for (const CheckOptions& options : {CheckOptions{}, given}) {
            for (const bool afterSearch : {true, false}) {
                // With the layout given, the one pass that checks the file also writes the image.
                if (options.section && !afterSearch) continue;
                SCOPED_TRACE(std::string(change.name) + (options.section ? ", layout given" : ", layout found") +
                             (afterSearch ? ", after the search" : ", before the image pass"));
                Folder folder;
                const std::string file = buildUpgrade(folder, image, {ChecksumType::Sum32, ByteOrder::Little, 1024, true, true});
                fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
                const auto apply = [&] { change.apply(file); };
                const CheckHooks hooks = afterSearch ? hooksAfterSearch(apply) : hooksBeforeImagePass(apply);
                const FileReport report = checkFile(file, options, folder / "out.bin", hooks);
                EXPECT_EQ(report.status, Status::Unchecked);
                EXPECT_EQ(report.reason, "the file changed while it was checked");
                EXPECT_FALSE(fs::exists(folder / "out.bin"));
                EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 2) << "a temporary file was left";
            }
        }
    }
}

// Unchanged, the same hooks leave the verdict alone: the state compared is the file's own.
TEST(CheckFile, FileUntouchedBetweenPassesChecks) {
    const std::string image = randomImage(5000);
    Folder folder;
    const std::string file = buildUpgrade(folder, image, {ChecksumType::Sum32, ByteOrder::Little, 1024, true, true});
    const FileReport report = checkFile(file, CheckOptions{}, folder / "out.bin", hooksAfterSearch([] {}));
    EXPECT_EQ(report.status, Status::Ok) << report.reason;
    EXPECT_TRUE(readBytes(folder / "out.bin") == image);
}

// The image compared with --image is held to the same rule.
TEST(CheckFile, ImageFileChangedWhileComparedIsAnError) {
    Folder folder;
    const std::string image = randomImage(3000);
    const std::string file = buildUpgrade(folder, image, {ChecksumType::Crc32, ByteOrder::Little, 1024, true, true});
    const std::string given = folder / "img.bin";
    fs::last_write_time(given, fs::last_write_time(given) - std::chrono::hours(1));
    CheckOptions options;
    options.image = given;
    const FileReport report = checkFile(file, options, std::nullopt, hooksAfterSearch([&] { writeBytes(given, readBytes(given)); }));
    EXPECT_EQ(report.status, Status::Unchecked);
    EXPECT_EQ(report.reason, "the image file changed while it was read");
}

TEST(CheckFile, ImageComparison) {
    Folder folder;
    const std::string image = randomImage(3000);
    const std::string file = buildUpgrade(folder, image, {ChecksumType::Crc32, ByteOrder::Little, 1024, true, true});
    CheckOptions options;
    options.image = folder / "img.bin";
    EXPECT_EQ(checkFile(file, options, std::nullopt).status, Status::Ok);
    std::string other = image;
    other[2500] ^= 0x10;
    writeBytes(folder / "other.bin", other);
    options.image = folder / "other.bin";
    const FileReport differs = checkFile(file, options, folder / "out.bin");
    ASSERT_EQ(differs.status, Status::Failed);
    EXPECT_EQ(differs.problem->kind, Kind::ImageDiffers);
    EXPECT_EQ(differs.problem->offset, 2500u);
    EXPECT_FALSE(fs::exists(folder / "out.bin"));
    writeBytes(folder / "short.bin", image.substr(0, 2999));
    options.image = folder / "short.bin";
    const FileReport shorter = checkFile(file, options, std::nullopt);
    ASSERT_EQ(shorter.status, Status::Failed);
    EXPECT_EQ(shorter.problem->offset, 2999u);
}

// Past 32 MiB one layout is checked in slices on several threads; every slice's problem must
// still be found, with its own section and offset, and the whole value joined across them.
TEST(CheckFile, LargeFilesCheckInSlices) {
    Folder folder;
    const std::string image = randomImage((48u << 20) + 77);
    for (const Build& build : {Build{ChecksumType::Crc32, ByteOrder::Big, 1000, true, true},
                               Build{ChecksumType::Sum32, ByteOrder::Little, 0, false, true},
                               Build{ChecksumType::Crc32, ByteOrder::Little, 65536, false, false},
                               // First records past the start: found by the whole search.
                               Build{ChecksumType::Crc32, ByteOrder::Little, 5u << 20, true, true},
                               Build{ChecksumType::Crc32, ByteOrder::Big, 6u << 20, false, false}}) {
        SCOPED_TRACE(std::string(typeName(build.type)) + " -s " + std::to_string(build.section));
        const std::string file = buildUpgrade(folder, image, build);
        CheckOptions given;
        given.section = static_cast<std::int64_t>(build.section);
        given.marks = build.marks;
        given.wholeValue = build.wholeValue;
        for (const CheckOptions& options : {CheckOptions{}, given}) {
            const FileReport report = checkFile(file, options, std::nullopt);
            ASSERT_EQ(report.status, Status::Ok) << report.reason;
            EXPECT_EQ(report.layouts.front().imageSize, image.size());
            EXPECT_EQ(report.layouts.front().layout.records.order, build.order);
        }
        const std::string intact = readBytes(file);
        const std::uint64_t record = build.section + (build.marks ? 8 : 4);
        // A byte in the middle of the image and one near its end: different slices.
        for (const std::uint64_t at : {std::uint64_t{25} << 20, intact.size() - 200}) {
            std::string bytes = intact;
            bytes[at] ^= 0x40;
            writeBytes(file, bytes);
            // Under crc32 the search tells the same problem as the layout given.
            for (const CheckOptions& options : {given, CheckOptions{}}) {
                if (build.type != ChecksumType::Crc32 && !options.section) continue;
                const FileReport report = checkFile(file, options, std::nullopt);
                ASSERT_EQ(report.status, Status::Failed);
                if (build.section == 0) {
                    EXPECT_EQ(report.problem->kind, Kind::WrongWholeValue);
                    EXPECT_EQ(report.problem->offset, image.size());
                } else {
                    EXPECT_EQ(report.problem->section, at / record);
                    EXPECT_EQ(report.problem->kind, Kind::WrongCheckValue);
                    EXPECT_EQ(report.problem->offset, at / record * record + std::min(build.section, image.size() - at / record * build.section) + (build.marks ? 4 : 0));
                }
            }
        }
        fs::remove(file);
    }
}

// Standard output sent to a file for the life of the object, as a shell's redirection does.
class CapturedOutput {
public:
    explicit CapturedOutput(const std::string& path)
        : saved_(::dup(1)), file_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
        ::dup2(file_, 1);
    }
    ~CapturedOutput() {
        ::dup2(saved_, 1);
        ::close(saved_);
        ::close(file_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

private:
    int saved_;
    int file_;
};

// With -x - nothing can be taken back once written: the file is checked and compared with
// --image whole before the first byte goes out, whatever its size or where it differs.
TEST(CheckFile, StandardOutputGetsNothingBeforeTheVerdict) {
    Folder folder;
    const std::string image = randomImage(3'000'000);
    const std::string file = buildUpgrade(folder, image, {ChecksumType::Crc32, ByteOrder::Little, 65536, true, true});
    std::string other = image;
    other[2'900'000] ^= 0x10;
    writeBytes(folder / "other.bin", other);
    CheckOptions given;
    given.section = 65536;
    given.marks = true;
    given.wholeValue = true;
    for (CheckOptions options : {CheckOptions{}, given}) {
        SCOPED_TRACE(options.section ? "layout given" : "layout found");
        options.image = folder / "other.bin";
        FileReport report;
        {
            CapturedOutput captured(folder / "stdout");
            report = checkFile(file, options, ExtractTarget{"-"});
        }
        ASSERT_EQ(report.status, Status::Failed) << report.reason;
        EXPECT_EQ(report.problem->kind, Kind::ImageDiffers);
        EXPECT_EQ(report.problem->offset, 2'900'000u);
        EXPECT_EQ(fs::file_size(folder / "stdout"), 0u);
        // The same image: all of it, once.
        options.image = folder / "img.bin";
        {
            CapturedOutput captured(folder / "stdout");
            report = checkFile(file, options, ExtractTarget{"-"});
        }
        ASSERT_EQ(report.status, Status::Ok) << report.reason;
        EXPECT_TRUE(readBytes(folder / "stdout") == image);
    }
}

// A change found while the image goes to standard output is an error that says how much of
// the image had gone out; those bytes are the image's first ones.
TEST(CheckFile, FileChangedWhileItsImageGoesToStandardOutputIsAnError) {
    Folder folder;
    const std::string image = randomImage(1'000'000);
    const std::string file = buildUpgrade(folder, image, {ChecksumType::Crc32, ByteOrder::Little, 65536, true, true});
    const auto damageNearTheEnd = [&] {
        std::string bytes = readBytes(file);
        bytes[bytes.size() - 100] ^= 1;
        writeBytes(file, bytes);
    };
    for (const bool compared : {false, true}) {
        SCOPED_TRACE(compared ? "compared with --image first" : "nothing compared");
        writeBytes(file, test::encodeUpgrade(image, {test::CheckType::Crc32, 65536, true, false, true}).bytes);
        CheckOptions options;
        if (compared) options.image = folder / "img.bin";
        FileReport report;
        {
            CapturedOutput captured(folder / "stdout");
            report = checkFile(file, options, ExtractTarget{"-"}, hooksBeforeImagePass(damageNearTheEnd));
        }
        ASSERT_EQ(report.status, Status::Unchecked);
        const std::string written = readBytes(folder / "stdout");
        EXPECT_GT(written.size(), 0u);
        EXPECT_TRUE(written == image.substr(0, written.size()));
        EXPECT_EQ(report.reason, "the file changed while it was checked, after " + std::to_string(written.size()) +
                                     " bytes of its image had gone to standard output");
    }
}

// Nothing fits and the search came closest with the whole file: the report names the layout the
// file's marks or records show, and its first problem, in the file's byte order.
TEST(CheckFile, FailedFileReportedInTheLayoutItShows) {
    const std::string image = randomImage(3000);
    for (const ChecksumType type : {ChecksumType::Crc32, ChecksumType::Sum32}) {
        for (const bool marks : {true, false}) {
            for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
                SCOPED_TRACE(std::string(typeName(type)) + (marks ? " marks " : " no marks ") +
                             (order == ByteOrder::Big ? "big" : "little"));
                Folder folder;
                const std::string file = buildUpgrade(folder, image, {type, order, 1024, marks, true});
                std::string bytes = readBytes(file);
                bytes[100] ^= 0x21;  // section 0's data
                writeBytes(file, bytes);
                const FileReport report = checkFile(file, CheckOptions{}, std::nullopt);
                ASSERT_EQ(report.status, Status::Failed);
                ASSERT_EQ(report.layouts.size(), 1u);
                const FoundLayout& found = report.layouts.front();
                EXPECT_EQ(found.layout.records.sectionSize, 1024u);
                EXPECT_EQ(found.layout.records.sectionMarks, marks);
                EXPECT_EQ(found.layout.records.order, order);
                EXPECT_EQ(found.imageSize, 3000u);
                EXPECT_EQ(report.problem->kind, Kind::WrongCheckValue);
                EXPECT_EQ(report.problem->section, 0u);
                EXPECT_EQ(report.problem->offset, marks ? 1028u : 1024u);
            }
        }
    }
}

// Checked in the order given, a file of the other order fails; the report says it would fit.
TEST(CheckFile, FailedInTheOrderGivenTellsTheOtherOrderFits) {
    const std::string image = randomImage(3000);
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        Folder folder;
        const std::string file = buildUpgrade(folder, image, {ChecksumType::Sum32, order, 1024, true, true});
        CheckOptions options;
        options.order = order == ByteOrder::Big ? ByteOrder::Little : ByteOrder::Big;
        const FileReport report = checkFile(file, options, std::nullopt);
        ASSERT_EQ(report.status, Status::Failed);
        EXPECT_TRUE(report.otherOrderFits);
        options.order = order;
        EXPECT_EQ(checkFile(file, options, std::nullopt).status, Status::Ok);
        std::string bytes = readBytes(file);
        bytes[100] ^= 1;
        writeBytes(file, bytes);
        const FileReport damaged = checkFile(file, options, std::nullopt);
        ASSERT_EQ(damaged.status, Status::Failed);
        EXPECT_FALSE(damaged.otherOrderFits);
    }
}

TEST(CheckFile, ExitStatusTwoWinsOverOne) {
    EXPECT_EQ(exitStatus({Status::Ok, Status::Ok}), 0);
    EXPECT_EQ(exitStatus({Status::Ok, Status::Failed}), 1);
    EXPECT_EQ(exitStatus({Status::Unchecked, Status::Failed}), 2);
    EXPECT_EQ(exitStatus({Status::Failed, Status::Unchecked, Status::Ok}), 2);
}

}  // namespace
}  // namespace lorvantele::check

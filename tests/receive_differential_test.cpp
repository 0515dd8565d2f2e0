// The device receiver against files the built builder made: every layout family, images of
// telling sizes, three chunkings. The receiver must find every section and the end OK and hand
// back the image; the checker, given the same layout, must agree. A corrupted section is fed
// again after a rewind.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e_runner.h"
#include "lorvantele_receive.h"
#include "support/test_support.h"

namespace lorvantele::e2e {
namespace {

namespace fs = std::filesystem;

struct Layout {
    std::string type;  // "sum32" or "crc32"
    std::string order;
    long section;
    int addpos;
    int addcheck;
};

std::string describe(const Layout& l) {
    return "-t " + l.type + " -e " + l.order + " -s " + std::to_string(l.section) + " -p " +
           std::to_string(l.addpos) + " -c " + std::to_string(l.addcheck);
}

std::vector<std::string> layoutArguments(const Layout& l) {
    return {"-t", l.type, "-e", l.order, "-s", std::to_string(l.section), "-p", std::to_string(l.addpos),
            "-c", std::to_string(l.addcheck)};
}

lvr_layout receiverLayout(const Layout& l) {
    return {l.type == "crc32" ? LVR_CRC32 : LVR_SUM32, l.order == "big" ? LVR_BIG : LVR_LITTLE,
            l.section, l.addpos, l.addcheck};
}

struct Received {
    std::string image;
    int sections = 0;
    int badSections = 0;
    int firstBad = -1;
    int end = -1;
};

enum class Chunking { OneByte, Random, AllAtOnce };

// Feeds `file` (or, from the first bad section on, `repeat` from that section's record: the
// sender asked to send it again) and collects what comes back.
Received receive(const Layout& layout, const std::string& file, Chunking chunking,
                 const std::string* repeat = nullptr) {
    lvr_receiver receiver;
    lvr_layout l = receiverLayout(layout);
    EXPECT_EQ(lvr_init(&receiver, &l), LVR_SETUP_OK);
    Received got;
    std::mt19937 random(7);
    const std::string* stream = &file;
    std::size_t at = 0;
    lvr_event event;
    const std::size_t record = static_cast<std::size_t>(layout.section) + (layout.addpos == 1 ? 8 : 4);
    while (at < stream->size()) {
        std::size_t n = stream->size() - at;
        if (chunking == Chunking::OneByte) n = 1;
        if (chunking == Chunking::Random) n = std::min<std::size_t>(n, 1 + random() % 3000);
        std::size_t used = lvr_feed(&receiver, stream->data() + at, n, &event);
        at += used;
        if (event.kind == LVR_DATA) {
            EXPECT_EQ(event.offset, got.image.size());
            got.image.append(reinterpret_cast<const char*>(event.data), event.length);
        } else if (event.kind == LVR_SECTION) {
            got.sections++;
            if (event.status != LVR_OK) {
                got.badSections++;
                if (got.firstBad < 0) got.firstBad = static_cast<int>(event.section);
                if (repeat && stream != repeat) {
                    EXPECT_EQ(lvr_rewind(&receiver), 1);
                    got.image.resize(static_cast<std::size_t>(layout.section) * event.section);
                    got.sections--;
                    stream = repeat;
                    at = record * event.section;
                }
            }
        }
    }
    do {
        lvr_finish(&receiver, &event);
        if (event.kind == LVR_SECTION) {
            got.sections++;
            if (event.status != LVR_OK) got.badSections++;
        }
    } while (event.kind != LVR_END);
    got.end = event.status;
    return got;
}

struct Image {
    std::string name;
    std::string bytes;
};

class ReceiveDifferential : public ::testing::Test {
protected:
    // Builds the upgrade file with the real builder, in a folder of its own.
    std::string build(const Image& image, const Layout& layout, fs::path& made) {
        fs::path folder = dir_.path() / std::to_string(serial_++);
        fs::create_directory(folder);
        writeFile(folder / "fw.bin", image.bytes);
        std::vector<std::string> arguments = {"-n", "fw.bin"};
        for (auto& a : layoutArguments(layout)) arguments.push_back(a);
        RunResult result = runTool(folder, arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        for (auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != "fw.bin") made = entry.path();
        return readFile(made);
    }

    // The checker's exit status for `file` with the layout given in full.
    int check(const fs::path& file, const Layout& layout, const std::string& tag = "") {
        std::vector<std::string> arguments = layoutArguments(layout);
        if (!tag.empty()) {
            arguments.push_back("--tag");
            arguments.push_back(tag);
        }
        arguments.push_back(file.filename().string());
        RunOptions options;
        options.program = Program::Checker;
        return runTool(file.parent_path(), arguments, options).status;
    }

    TempDir dir_;
    int serial_ = 0;
};

std::vector<Layout> families(long section) {
    std::vector<Layout> layouts;
    for (const char* type : {"sum32", "crc32"})
        for (const char* order : {"little", "big"})
            for (long s : {0L, section})
                for (int addpos : {0, 1})
                    for (int addcheck : {0, 1}) {
                        if (s == 0 && addpos == 1) continue;  // no records, no marks
                        layouts.push_back({type, order, s, addpos, addcheck});
                    }
    return layouts;
}

TEST_F(ReceiveDifferential, EveryLayoutImageAndChunking) {
    const long section = 512;
    std::vector<Image> images = {
        {"empty", ""},
        {"one byte", "\x5a"},
        {"three sections exactly", test::randomText(3 * section, 1)},
        {"one byte over", test::randomText(3 * section + 1, 2)},
        {"zero run", std::string(2000, '\0')},
        {"random", test::randomText(5000, 3)},
    };
    for (const Image& image : images) {
        for (const Layout& layout : families(section)) {
            SCOPED_TRACE(image.name + ", " + describe(layout));
            fs::path made;
            std::string file = build(image, layout, made);
            for (Chunking chunking : {Chunking::OneByte, Chunking::Random, Chunking::AllAtOnce}) {
                Received got = receive(layout, file, chunking);
                EXPECT_EQ(got.badSections, 0);
                EXPECT_EQ(got.end, LVR_OK);
                EXPECT_EQ(got.image, image.bytes);
                long expected = layout.section > 0 ? (static_cast<long>(image.bytes.size()) + section - 1) / section : 0;
                EXPECT_EQ(got.sections, expected);
            }
            // Eight zero bytes under sum32 fit more than one layout for the checker's search,
            // but with the layout given in full it has one answer, as the receiver does.
            EXPECT_EQ(check(made, layout), 0);
        }
    }
}

// More sections than the 16-bit index counts: it wraps past 65,535 to 0.
TEST_F(ReceiveDifferential, IndexWrapsPast65535) {
    Image image{"65,540 one-byte sections", test::randomText(65540, 4)};
    for (const Layout& layout : {Layout{"crc32", "little", 1, 1, 1}, Layout{"sum32", "big", 1, 1, 0}}) {
        SCOPED_TRACE(describe(layout));
        fs::path made;
        std::string file = build(image, layout, made);
        Received got = receive(layout, file, Chunking::Random);
        EXPECT_EQ(got.badSections, 0);
        EXPECT_EQ(got.end, LVR_OK);
        EXPECT_EQ(got.sections, 65540);
        EXPECT_EQ(got.image, image.bytes);
        EXPECT_EQ(check(made, layout), 0);
    }
}

// A section arrives damaged: the receiver says which, rewinds, takes it again intact and ends
// OK with the image whole. The checker fails the damaged file.
TEST_F(ReceiveDifferential, DamagedSectionSentAgain) {
    Image image{"random", test::randomText(3000, 5)};
    for (const Layout& layout : families(700)) {
        if (layout.section == 0) continue;
        SCOPED_TRACE(describe(layout));
        fs::path made;
        std::string file = build(image, layout, made);
        std::string damaged = file;
        const std::size_t record = 700 + (layout.addpos == 1 ? 8 : 4);
        damaged[2 * record + 10] ^= 0x40;  // a data byte of section 2
        for (Chunking chunking : {Chunking::OneByte, Chunking::Random, Chunking::AllAtOnce}) {
            Received alone = receive(layout, damaged, chunking);
            EXPECT_EQ(alone.firstBad, 2);
            Received again = receive(layout, damaged, chunking, &file);
            EXPECT_EQ(again.firstBad, 2);
            EXPECT_EQ(again.badSections, 1);
            EXPECT_EQ(again.end, LVR_OK);
            EXPECT_EQ(again.image, image.bytes);
        }
        fs::path bad = made.parent_path() / "bad.bin";
        writeFile(bad, damaged);
        std::string name = made.filename().string();
        std::string tag = name.substr(name.size() - 9, 8);
        EXPECT_EQ(check(bad, layout, tag), 1);
    }
}

}  // namespace
}  // namespace lorvantele::e2e

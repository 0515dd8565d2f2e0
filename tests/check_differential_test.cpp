// The built checker against the brute force over every layout (support/layout_reference.h) on
// small files of the shapes that trip a search: zero runs before, between and after data, zeros
// in every section but the last, short and full last sections, bytes that look like marks, both
// byte orders, with and without marks, whole value and tag, plus crafted crc32 files. The files
// are made by the built builder; the checker runs with nothing given and with some options
// given, and must give the verdict the reference gives, and with OK the image (-x).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_runner.h"
#include "support/layout_reference.h"
#include "support/test_support.h"

namespace lorvantele::e2e {
namespace {

namespace fs = std::filesystem;
namespace ref = test::reference;
using nlohmann::json;

struct Build {
    std::string type = "sum32";
    bool big = false;
    long section = 0;
    int marks = 1;
    int value = 1;
};

/// Options given to the checker; what is missing is found.
struct Given {
    std::optional<bool> big{};
    std::optional<long> section{};
    std::optional<int> marks{};
    std::optional<int> value{};
};

struct Row {
    std::string name;
    std::string image{};              // built with `build`, or
    std::optional<Build> build{};
    std::string crafted{};            // the upgrade file's bytes as they are, named `craftedName`
    std::string craftedName{};
    bool keepTag = true;              // false: the built file renamed to `<image>.<type>`
    std::vector<Given> checks{};
    std::size_t imagesAtLeast = 0;    // a crafted file's images under the reference, nothing given
};

std::vector<std::string> buildArguments(const Build& b) {
    return {"-n", "fw.bin", "-t", b.type, "-e", b.big ? "big" : "little", "-s", std::to_string(b.section),
            "-p", std::to_string(b.marks), "-c", std::to_string(b.value)};
}

std::vector<std::string> checkArguments(const Given& g) {
    std::vector<std::string> a;
    if (g.big) a.insert(a.end(), {"-e", *g.big ? "big" : "little"});
    if (g.section) a.insert(a.end(), {"-s", std::to_string(*g.section)});
    if (g.marks) a.insert(a.end(), {"-p", std::to_string(*g.marks)});
    if (g.value) a.insert(a.end(), {"-c", std::to_string(*g.value)});
    return a;
}

/// `given` with the options an AMBIGUOUS candidate names as the ones that pick it ("-s 4 -c 0").
Given withHint(Given given, const std::string& hint) {
    std::istringstream words(hint);
    std::string option, value;
    while (words >> option >> value) {
        if (option == "-e") given.big = value == "big";
        if (option == "-s") given.section = std::stol(value);
        if (option == "-p") given.marks = std::stoi(value);
        if (option == "-c") given.value = std::stoi(value);
    }
    return given;
}

std::string describe(const Given& g) {
    std::string text;
    for (const auto& word : checkArguments(g)) text += word + " ";
    return text.empty() ? "(nothing given)" : text;
}

/// The options as the reference takes them, read as the builder reads them.
ref::Given referenceGiven(const Given& g, const std::string& fileName) {
    ref::Given r;
    r.crc = fileName.find(".crc32") != std::string::npos;
    r.big = g.big;
    if (g.section) {
        r.section = *g.section <= 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(*g.section), 1u << 30);
    }
    if (g.marks) r.marks = *g.marks == 1;
    if (g.value) r.wholeValue = *g.value == 1;
    const auto open = fileName.rfind('[');
    if (open != std::string::npos && fileName.back() == ']') r.tag = fileName.substr(open + 1, 8);
    return r;
}

std::optional<ref::Verdict> verdictOf(const std::string& status) {
    if (status == "ok") return ref::Verdict::Ok;
    if (status == "ambiguous") return ref::Verdict::Ambiguous;
    if (status == "failed") return ref::Verdict::Failed;
    return std::nullopt;
}

const char* nameOf(ref::Verdict v) {
    return v == ref::Verdict::Ok ? "ok" : v == ref::Verdict::Ambiguous ? "ambiguous" : "failed";
}

/// A layout object of the checker's JSON as the reference's.
ref::Layout layoutOf(const json& l) {
    return {l.at("type") == "crc32", l.at("order") == "big", l.at("section").get<std::uint64_t>(),
            l.at("marks").get<bool>(), l.at("wholeValue").get<bool>()};
}

std::string fitsText(const ref::Expected& e) {
    std::string text;
    std::set<std::string> seen;
    for (const auto& f : e.fits) {
        if (!seen.insert(f.image).second) continue;
        text += "\n  image of " + std::to_string(f.image.size()) + " bytes, e.g. " + (f.layout.big ? "big" : "little") +
                " -s " + std::to_string(f.layout.section) + " -p " + std::to_string(f.layout.marks) + " -c " +
                std::to_string(f.layout.wholeValue);
        if (seen.size() >= 12) break;
    }
    return text;
}

// A row's name says it all; gtest would print its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class CheckDifferential : public ::testing::TestWithParam<Row> {
protected:
    /// The upgrade file's name in `folder`, made by the builder or written as crafted.
    std::string makeFile(const Row& row, const fs::path& folder) {
        if (!row.build) {
            writeFile(folder / row.craftedName, row.crafted);
            return row.craftedName;
        }
        writeFile(folder / "fw.bin", row.image);
        const RunResult built = runTool(folder, buildArguments(*row.build));
        EXPECT_EQ(built.status, 0) << built.err;
        fs::remove(folder / "fw.bin");
        std::string name;
        for (const auto& entry : fs::directory_iterator(folder)) name = entry.path().filename().string();
        if (!row.keepTag) {
            const std::string bare = name.substr(0, name.rfind('['));
            fs::rename(folder / name, folder / bare);
            name = bare;
        }
        return name;
    }

    void checkOnce(const fs::path& folder, const std::string& name, const Given& given) {
        SCOPED_TRACE(name + " checked with " + describe(given));
        const std::string bytes = readFile(folder / name);
        const ref::Expected expected = ref::expect(bytes, referenceGiven(given, name));
        std::vector<std::string> arguments = checkArguments(given);
        arguments.insert(arguments.begin(), "--json");
        arguments.push_back(name);
        const RunResult run = runTool(folder, arguments, {.program = Program::Checker});
        ASSERT_TRUE(run.err.empty()) << run.err;
        const json report = json::parse(run.out);
        const auto verdict = verdictOf(report.at("status").get<std::string>());
        ASSERT_TRUE(verdict) << run.out << "\nthe reference: " << nameOf(expected.verdict) << fitsText(expected);

        std::string image;
        const test::reference::FileBytes file(bytes);
        const auto tag = referenceGiven(given, name).tag;
        if (*verdict == ref::Verdict::Ok) {
            EXPECT_EQ(run.status, 0);
            std::vector<std::string> extract = checkArguments(given);
            extract.insert(extract.end(), {"-q", "-x", "image.out", name});
            const RunResult extracted = runTool(folder, extract, {.program = Program::Checker});
            EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
            image = readFile(folder / "image.out");
            fs::remove(folder / "image.out");
            const auto reported = ref::imageIfFits(file, layoutOf(report.at("layout")), tag);
            EXPECT_TRUE(reported && *reported == image) << "the layout reported does not give the image: " << run.out;
        } else if (*verdict == ref::Verdict::Ambiguous) {
            EXPECT_EQ(run.status, 2);
            std::set<std::string> images;
            for (const json& candidate : report.at("candidates")) {
                const auto fit = ref::imageIfFits(file, layoutOf(candidate), tag);
                EXPECT_TRUE(fit) << "a candidate that does not fit: " << candidate.dump();
                if (!fit) continue;
                images.insert(*fit);
                const std::string hint = candidate.at("tellingOptions");
                const ref::Expected settled = ref::expect(bytes, referenceGiven(withHint(given, hint), name));
                EXPECT_TRUE(ref::allows(settled, ref::Verdict::Ok, *fit))
                    << "the options " << hint << " leave more than its image: " << candidate.dump()
                    << fitsText(settled);
            }
            EXPECT_GE(images.size(), 2u) << "candidates that give one image: " << run.out;
        } else {
            EXPECT_EQ(run.status, 1);
        }
        EXPECT_TRUE(ref::allows(expected, *verdict, image))
            << "the checker: " << run.out
            << (image.empty() ? "" : "image of " + std::to_string(image.size()) + " bytes")
            << "\nthe reference: " << nameOf(expected.verdict) << fitsText(expected);
    }

    test::TempFolder dir_;
};

TEST_P(CheckDifferential, AgreesWithEveryLayout) {
    const Row& row = GetParam();
    const std::string name = makeFile(row, dir_.path());
    const auto expected = ref::expect(readFile(dir_.path() / name), referenceGiven({}, name));
    ASSERT_GE(expected.images.size(), row.imagesAtLeast) << "the crafted file is not what its row says";
    checkOnce(dir_.path(), name, {});
    for (const Given& given : row.checks) checkOnce(dir_.path(), name, given);
}

// The reference itself on the manual's worked example: `abcdef` built -s 4 (marks, whole value).
TEST(LayoutReference, FindsTheWorkedExampleAndOnlyItsImage) {
    const std::string file = hexBytes("61 62 63 64 AA AA 00 00 8A 01 00 00 65 66 AA AA 01 00 CB 00 00 00 55 02 00 00");
    const ref::Expected tagged = ref::expect(file, {.tag = "55020000"});
    EXPECT_EQ(tagged.verdict, ref::Verdict::Ok);
    EXPECT_EQ(*tagged.images.begin(), "abcdef");
    EXPECT_TRUE(ref::imageIfFits(ref::FileBytes(file), {false, false, 4, true, true}, std::nullopt));
    EXPECT_FALSE(ref::imageIfFits(ref::FileBytes(file), {false, true, 4, true, true}, std::nullopt));
    EXPECT_FALSE(ref::imageIfFits(ref::FileBytes(file), {false, false, 5, true, true}, std::nullopt));
    EXPECT_EQ(ref::expect(file, {.tag = "00000255"}).verdict, ref::Verdict::Failed);  // the big-endian tag
    // Eight zeros: a whole value over four zeros, or one section of four with its value.
    const ref::Expected zeros = ref::expect(std::string(8, '\0'), {});
    EXPECT_EQ(zeros.verdict, ref::Verdict::Ok);
    EXPECT_EQ(*zeros.images.begin(), std::string(4, '\0'));
    // Without a tag the bare whole file counts only when -s 0 -c 0 are given.
    EXPECT_EQ(ref::expect("abc", {}).verdict, ref::Verdict::Failed);
    EXPECT_EQ(ref::expect("abc", {.section = 0, .wholeValue = false}).verdict, ref::Verdict::Ok);
    // Under crc32 OK with any image that fits stands where several do.
    ref::Expected two;
    two.crc = true;
    two.verdict = ref::Verdict::Ambiguous;
    two.images = {"a", "b"};
    EXPECT_TRUE(ref::allows(two, ref::Verdict::Ok, "a"));
    EXPECT_FALSE(ref::allows(two, ref::Verdict::Ok, "c"));
    two.crc = false;
    EXPECT_FALSE(ref::allows(two, ref::Verdict::Ok, "a"));
}

// ---- the files ----

std::string zeros(std::size_t n) { return std::string(n, '\0'); }
std::string randoms(std::size_t n, unsigned seed) { return test::randomText(n, seed); }

/// Records that look like a marked file's: data, then AA AA and an index, then zeros.
std::string markLookalikes(std::size_t records, std::size_t data) {
    std::string bytes;
    for (std::size_t i = 0; i < records; ++i) {
        bytes += randoms(data, static_cast<unsigned>(i + 40));
        bytes += "\xAA\xAA";
        bytes += static_cast<char>(i);
        bytes += '\0';
        bytes += zeros(4);
    }
    return bytes;
}

struct Shape {
    std::string name;
    std::string image;
    std::vector<long> sections;
};

std::vector<Shape> shapes() {
    return {
        {"z4096_abcdefg", zeros(4096) + "abcdefg", {4096}},
        {"z4096_helloworld", zeros(4096) + "hello world", {4096}},
        {"z64_d20_z64_d20_z64", zeros(64) + randoms(20, 1) + zeros(64) + randoms(20, 2) + zeros(64), {16, 64}},
        {"d100_z400", randoms(100, 3) + zeros(400), {100, 128}},
        {"z512", zeros(512), {128}},
        {"z768_d100_shortLast", zeros(768) + randoms(100, 4), {256}},
        {"z768_d256_fullLast", zeros(768) + randoms(256, 5), {256}},
        {"marksLookalike", markLookalikes(6, 16), {16, 24}},
        {"aaRun", std::string(40, '\xAA') + zeros(40), {8}},
        {"d7", "abcdefg", {1, 4, 7}},
        {"empty", "", {16}},
        {"d700", randoms(700, 6), {64}},
    };
}

std::string buildName(const Build& b) {
    return std::string(b.big ? "be" : "le") + "_s" + std::to_string(b.section) + "_p" + std::to_string(b.marks) +
           "_c" + std::to_string(b.value);
}

/// Rows whose verdict today's checker gets wrong: the acceptance rows of the verdict work,
/// disabled (suite DISABLED_WaitingForVerdictWork) until it lands. Remove a name once its row
/// passes.
const std::set<std::string>& waitingForTheVerdictWork() {
    static const std::set<std::string> names = {
    };
    return names;
}

std::vector<Row> sum32Rows() {
    std::vector<Row> rows;
    for (const Shape& shape : shapes()) {
        std::vector<Build> builds;
        for (const bool big : {false, true}) {
            for (const int value : {1, 0}) builds.push_back({"sum32", big, 0, 1, value});
            for (const long section : shape.sections) {
                for (const int marks : {1, 0}) {
                    for (const int value : {1, 0}) builds.push_back({"sum32", big, section, marks, value});
                }
            }
        }
        for (const Build& b : builds) {
            for (const bool keepTag : {true, false}) {
                if (!keepTag && b.big) continue;
                Row row;
                row.name = shape.name + "_" + buildName(b) + (keepTag ? "" : "_noTag");
                row.image = shape.image;
                row.build = b;
                row.keepTag = keepTag;
                row.checks = {Given{.value = b.value},
                              Given{.section = b.section, .marks = b.marks},
                              Given{.big = b.big}};
                rows.push_back(row);
            }
        }
    }
    // The largest reproduction: a zero section, then data, no marks, no whole value.
    rows.push_back({.name = "z65536_d10000_le_s65536_p0_c0",
                    .image = zeros(65536) + randoms(10000, 9),
                    .build = Build{"sum32", false, 65536, 0, 0},
                    .checks = {Given{.value = 0}, Given{.section = 65536, .marks = 0}}});
    return rows;
}

// ---- crafted crc32 files ----

std::uint32_t crcOf(std::string_view bytes) { return test::crc32Bitwise(0, test::bytesOf(bytes)); }

std::string little32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

/// 4 bytes that, put at `at` in `bytes`, make `difference(bytes)` zero, where `difference` is
/// affine over GF(2) in those 32 bits (any xor of CRC-32s of fixed-length messages is): its
/// columns are found by flipping one bit at a time, then solved by elimination. Empty if the
/// system has no solution.
template <typename Difference>
std::optional<std::string> forge(std::string bytes, std::size_t at, Difference difference) {
    bytes.replace(at, 4, zeros(4));
    const std::uint32_t base = difference(bytes);
    std::vector<std::uint32_t> columns(32);
    for (int bit = 0; bit < 32; ++bit) {
        std::string flipped = bytes;
        flipped[at + static_cast<std::size_t>(bit / 8)] ^= static_cast<char>(1 << (bit % 8));
        columns[static_cast<std::size_t>(bit)] = difference(flipped) ^ base;
    }
    // Rows of the system: for each output bit, which input bits reach it, and the wanted bit.
    std::vector<std::uint64_t> equations(32);
    for (int out = 0; out < 32; ++out) {
        std::uint64_t equation = static_cast<std::uint64_t>((base >> out) & 1u) << 32;
        for (int bit = 0; bit < 32; ++bit) {
            if ((columns[static_cast<std::size_t>(bit)] >> out) & 1u) equation |= std::uint64_t{1} << bit;
        }
        equations[static_cast<std::size_t>(out)] = equation;
    }
    std::uint32_t solution = 0;
    std::vector<int> pivotOf(32, -1);
    std::size_t rank = 0;
    for (int bit = 0; bit < 32 && rank < 32; ++bit) {
        std::size_t pick = rank;
        while (pick < 32 && !((equations[pick] >> bit) & 1u)) ++pick;
        if (pick == 32) continue;
        std::swap(equations[pick], equations[rank]);
        for (std::size_t r = 0; r < 32; ++r) {
            if (r != rank && ((equations[r] >> bit) & 1u)) equations[r] ^= equations[rank];
        }
        pivotOf[static_cast<std::size_t>(bit)] = static_cast<int>(rank++);
    }
    for (std::size_t r = rank; r < 32; ++r) {
        if (equations[r] >> 32) return std::nullopt;
    }
    for (int bit = 0; bit < 32; ++bit) {
        const int r = pivotOf[static_cast<std::size_t>(bit)];
        if (r >= 0 && (equations[static_cast<std::size_t>(r)] >> 32)) solution |= 1u << bit;
    }
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(solution >> (8 * i));
    return bytes;
}

/// A crc32 file that two images fit. A message followed by its CRC-32 (little-endian) always has
/// the same CRC-32, R; with A's last 4 bytes forged so that crc(A) = R too, `A R R` is section A
/// without marks with the whole value R, and also the whole file `A R` with its whole value.
std::string twoImagesUnderCrc(std::size_t size, unsigned seed) {
    const std::string probe = "any message";
    const std::uint32_t residue = crcOf(probe + little32(crcOf(probe)));
    const auto a = forge(randoms(size, seed), size - 4,
                         [&](const std::string& bytes) { return crcOf(bytes) ^ residue; });
    if (!a) return {};
    return *a + little32(residue) + little32(residue);
}

/// Each 4-byte word the CRC-32 of every byte before it, in little-endian order.
std::string crcChain(std::size_t words) {
    std::string bytes;
    for (std::size_t i = 0; i < words; ++i) bytes += little32(crcOf(bytes));
    return bytes;
}

std::vector<Row> crc32Rows() {
    std::vector<Row> rows;
    const std::vector<Shape> crcShapes = {
        {"z1000_abcdefg", zeros(1000) + "abcdefg", {100, 1000}},
        {"z64_d20_z64", zeros(64) + randoms(20, 7) + zeros(64), {16}},
        {"marksLookalike", markLookalikes(4, 16), {16}},
        {"d7", "abcdefg", {4}},
    };
    for (const Shape& shape : crcShapes) {
        for (const bool big : {false, true}) {
            std::vector<Build> builds = {{"crc32", big, 0, 1, 1}, {"crc32", big, 0, 1, 0}};
            for (const long section : shape.sections) {
                for (const int marks : {1, 0}) {
                    for (const int value : {1, 0}) builds.push_back({"crc32", big, section, marks, value});
                }
            }
            for (const Build& b : builds) {
                Row row;
                row.name = "crc32_" + shape.name + "_" + buildName(b);
                row.image = shape.image;
                row.build = b;
                row.checks = {Given{.value = b.value}, Given{.section = b.section, .marks = b.marks}};
                rows.push_back(row);
            }
        }
    }
    rows.push_back({.name = "crc32_crafted_twoImages", .crafted = twoImagesUnderCrc(64, 11), .craftedName = "x.crc32",
                    .checks = {Given{.value = 1}, Given{.section = 64, .marks = 0}, Given{.section = 0}},
                    .imagesAtLeast = 2});
    rows.push_back({.name = "crc32_crafted_chain", .crafted = crcChain(64), .craftedName = "x.crc32",
                    .checks = {Given{.value = 0}, Given{.section = 0}}});
    rows.push_back({.name = "crc32_crafted_chainWrongTag", .crafted = crcChain(64),
                    .craftedName = "x.crc32[12345678]"});
    return rows;
}

std::vector<Row> allRows() {
    std::vector<Row> rows = sum32Rows();
    for (Row& row : crc32Rows()) rows.push_back(std::move(row));
    return rows;
}

/// The rows that wait for the verdict work, or those that do not.
std::vector<Row> rowsWaiting(bool waiting) {
    std::vector<Row> chosen;
    for (Row& row : allRows()) {
        if (waitingForTheVerdictWork().count(row.name) == (waiting ? 1u : 0u)) chosen.push_back(std::move(row));
    }
    return chosen;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Files, CheckDifferential, ::testing::ValuesIn(rowsWaiting(false)), rowName);
// Disabled as a whole suite, which ctest also sees as disabled; run them with
// --gtest_also_run_disabled_tests --gtest_filter='DISABLED_WaitingForVerdictWork/*'.
INSTANTIATE_TEST_SUITE_P(DISABLED_WaitingForVerdictWork, CheckDifferential, ::testing::ValuesIn(rowsWaiting(true)),
                         rowName);

}  // namespace
}  // namespace lorvantele::e2e

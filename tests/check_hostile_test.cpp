// The built checker, with nothing given, on files whose bytes make its search do the most work:
// a chain in which a first section record fits at every fourth byte, a byte sum that wraps to 0
// before a run of zeros, all zeros, and images led by zeros. Whatever the bytes, it must stay
// within 32 MiB and never abort, and give the verdict the file has: the zero files are
// ambiguous; a chain may instead be refused as too many layouts to check. How long each takes
// is bench/check_hostile.sh's business.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e_runner.h"
#include "support/hostile_files.h"

namespace lorvantele::e2e {
namespace {

namespace fs = std::filesystem;
namespace hostile = test::hostile;
using hostile::kMiB;
using nlohmann::json;

[[maybe_unused]] constexpr long kMemoryBoundKiB = 32 * 1024;
// Far above the bound, so a search whose memory grows without end stops early instead of taking
// the machine's; 64-bit address space for threads' stacks and allocator arenas is still plenty.
[[maybe_unused]] constexpr unsigned long long kAddressSpace = 4ull << 30;

enum class Answer {
    Ambiguous,        // more than one image fits
    OkOrTooMany,      // the one image (the file without its last 4 bytes), or refused
};

struct Row {
    std::string name;
    std::string file;                                   // the checked file's name
    std::function<void(const fs::path&)> make;          // writes it, or the image for `build`
    bool build = false;                                 // the builder's defaults over image "fw.bin"
    Answer answer = Answer::Ambiguous;
    std::uint64_t diskNeeded = 0;                       // bytes the row writes, about
    std::vector<std::uint64_t> sections{};              // section sizes an ambiguous answer lists
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

/// Rows today's checker fails, disabled (suite DISABLED_WaitingForVerdictWork) until the work on
/// its verdicts and memory lands. Remove a name once its row passes.
const std::set<std::string>& waitingForTheVerdictWork() {
    static const std::set<std::string> names = {
    };
    return names;
}

class CheckHostile : public ::testing::TestWithParam<Row> {
protected:
    test::TempFolder dir_;
};

std::string makeFile(const Row& row, const fs::path& folder) {
    if (!row.build) {
        row.make(folder / row.file);
        return row.file;
    }
    row.make(folder / "fw.bin");
    const RunResult built = runTool(folder, {"-n", "fw.bin"});
    EXPECT_EQ(built.status, 0) << built.err;
    fs::remove(folder / "fw.bin");
    for (const auto& entry : fs::directory_iterator(folder)) return entry.path().filename().string();
    return {};
}

TEST_P(CheckHostile, BoundedMemoryAndTheFilesVerdict) {
    const Row& row = GetParam();
    if (fs::space(dir_.path()).available < row.diskNeeded + 256 * kMiB) {
        GTEST_SKIP() << "needs about " << (row.diskNeeded >> 20) << " MiB free in " << dir_.path();
    }
    const std::string name = makeFile(row, dir_.path());
    ASSERT_FALSE(name.empty());
    const std::uint64_t size = fs::file_size(dir_.path() / name);
#ifdef LORVANTELE_TOOL_SANITIZED
    const RunResult run = runTool(dir_.path(), {"--json", name}, {.program = Program::Checker});
#else
    const RunResult run = runTool(dir_.path(), {"--json", name},
                                  {.program = Program::Checker, .addressSpaceLimit = kAddressSpace});
    EXPECT_LE(run.peakResidentKiB, kMemoryBoundKiB) << run.out;
#endif
    EXPECT_LT(run.status, 128) << "ended by a signal; " << run.err;
    ASSERT_FALSE(run.out.empty()) << run.err;
    const json report = json::parse(run.out);
    const std::string status = report.at("status");
    if (row.answer == Answer::Ambiguous) {
        EXPECT_EQ(status, "ambiguous") << run.out;
        EXPECT_EQ(run.status, 2);
        std::vector<std::uint64_t> listed;
        for (const json& candidate : report.value("candidates", json::array())) {
            listed.push_back(candidate.at("section").get<std::uint64_t>());
        }
        for (const std::uint64_t section : row.sections) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), section), listed.end()) << section << ": " << run.out;
        }
        return;
    }
    if (status == "error") {
        EXPECT_EQ(report.value("reason", ""), "more than 100000 layouts fit; give -s and -p") << run.out;
        EXPECT_EQ(run.status, 2);
        return;
    }
    EXPECT_EQ(status, "ok") << run.out;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(report.at("layout").at("imageSize").get<std::uint64_t>(), size - 4) << run.out;
}

std::vector<Row> rows() {
    using namespace std::placeholders;
    std::vector<Row> all = {
        {"crcChain_1MiB", "x.crc32", std::bind(hostile::makeChain, _1, kMiB, true), false, Answer::OkOrTooMany, kMiB},
        {"crcChain_4MiB", "x.crc32", std::bind(hostile::makeChain, _1, 4 * kMiB, true), false, Answer::OkOrTooMany,
         4 * kMiB},
        {"sumChain_1MiB", "x.sum32", std::bind(hostile::makeChain, _1, kMiB, false), false, Answer::OkOrTooMany, kMiB},
        {"sumChain_4MiB", "x.sum32", std::bind(hostile::makeChain, _1, 4 * kMiB, false), false, Answer::OkOrTooMany,
         4 * kMiB},
        {"sumWrapsThenZeros_defaults", "", std::bind(hostile::makeSumWrapsThenZeros, _1, kMiB), true,
         Answer::Ambiguous, 40 * kMiB},
        // A section that passes from the leading zeros over a sum that wraps to 0 into later zeros.
        {"sumWrapsBetweenZeroRuns", "x.sum32", hostile::makeSumWrapsBetweenZeroRuns, false, Answer::Ambiguous,
         52 * kMiB, {16'843'010, 50'529'038}},
        {"allZeros_1MiB", "z.sum32", [](const fs::path& p) { hostile::makeEmpty(p), hostile::appendZeros(p, kMiB); },
         false, Answer::Ambiguous, kMiB},
        {"allZeros_64MiB", "z.sum32",
         [](const fs::path& p) { hostile::makeEmpty(p), hostile::appendZeros(p, 64 * kMiB); }, false,
         Answer::Ambiguous, 64 * kMiB},
        {"zeroLed_1MiB_defaults", "", std::bind(hostile::makeZeroLed, _1, kMiB - 4096, 4096), true, Answer::Ambiguous,
         2 * kMiB},
        // The control: an ordinary image under the defaults, one layout, one image.
        {"random_16MiB_defaults", "",
         [](const fs::path& p) { hostile::makeEmpty(p), hostile::appendRandom(p, 16 * kMiB); },
         true, Answer::OkOrTooMany, 32 * kMiB},
        {"zeroLed_64MiB_defaults", "", std::bind(hostile::makeZeroLed, _1, 64 * kMiB - 4096, 4096), true,
         Answer::Ambiguous, 128 * kMiB},
    };
    return all;
}

/// The rows that wait for the verdict work, or those that do not.
std::vector<Row> rowsWaiting(bool waiting) {
    std::vector<Row> chosen;
    for (Row& row : rows()) {
        if (waitingForTheVerdictWork().count(row.name) == (waiting ? 1u : 0u)) chosen.push_back(std::move(row));
    }
    return chosen;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Files, CheckHostile, ::testing::ValuesIn(rowsWaiting(false)), rowName);
// Disabled as a whole suite, which ctest also sees as disabled; run them with
// --gtest_also_run_disabled_tests --gtest_filter='DISABLED_WaitingForVerdictWork/*'.
INSTANTIATE_TEST_SUITE_P(DISABLED_WaitingForVerdictWork, CheckHostile, ::testing::ValuesIn(rowsWaiting(true)),
                         rowName);

}  // namespace
}  // namespace lorvantele::e2e

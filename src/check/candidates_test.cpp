#include "check/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lorvantele::check {
namespace {

std::vector<std::size_t> phasesOf(const std::vector<Candidate>& candidates) {
    std::vector<std::size_t> phases;
    for (const Candidate& candidate : candidates) phases.push_back(candidate.phase);
    return phases;
}

SearchRequest request(std::uint64_t fileSize) {
    SearchRequest r;
    r.type = checksum::ChecksumType::Sum32;
    r.fileSize = fileSize;
    return r;
}

// The generator lists every layout the options leave open, in the phases' order, and no other.
TEST(Candidates, GivenSectionTriesTheOptionsLeftOpen) {
    SearchRequest r = request(3100);
    r.section = 1024;
    EXPECT_EQ(phasesOf(givenSectionCandidates(r)), (std::vector<std::size_t>{0, 2, 3, 4}));
    r.marks = true;
    EXPECT_EQ(phasesOf(givenSectionCandidates(r)), (std::vector<std::size_t>{0, 2}));
    r.wholeValue = false;
    EXPECT_EQ(phasesOf(givenSectionCandidates(r)), (std::vector<std::size_t>{2}));
    r.order = record::ByteOrder::Big;
    const std::vector<Candidate> big = givenSectionCandidates(r);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big.front().stated.orders, bigOrder);
    EXPECT_EQ(big.front().stated.layout.records.sectionSize, 1024u);
}

// Without a tag a whole file without whole value fits any file: it is tried only against a tag
// or when asked for.
TEST(Candidates, WholeFileWithoutWholeValueOnlyAgainstATag) {
    SearchRequest r = request(100);
    EXPECT_EQ(phasesOf(wholeFileCandidates(r)), (std::vector<std::size_t>{1}));
    r.tag = "01020304";
    EXPECT_EQ(phasesOf(wholeFileCandidates(r)), (std::vector<std::size_t>{1, 5}));
    r.tag.clear();
    r.section = 0;
    r.wholeValue = false;
    EXPECT_EQ(phasesOf(wholeFileCandidates(r)), (std::vector<std::size_t>{5}));
}

// A first record that checks stands for its phases; a mark whose value fits no order only says
// what is wrong.
TEST(Candidates, FirstRecordsAndWeakMarks) {
    FirstRecordScan scan;
    scan.records = {{1024, true, littleOrder}, {2048, true, 0}, {500, false, bigOrder}};
    const FirstRecordCandidates found = firstRecordCandidates(request(3100), scan);
    EXPECT_EQ(phasesOf(found.layouts), (std::vector<std::size_t>{0, 2, 3, 4}));
    EXPECT_EQ(found.layouts.front().stated.orders, littleOrder);
    EXPECT_EQ(found.layouts.back().stated.orders, bigOrder);
    EXPECT_EQ(found.layouts.back().stated.layout.records.sectionSize, 500u);
    EXPECT_EQ(phasesOf(found.weak), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(found.weak.front().stated.layout.records.sectionSize, 2048u);
}


bool hasSection(const std::vector<Candidate>& candidates, std::uint64_t section, std::size_t phase) {
    return std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
        return c.stated.layout.records.sectionSize == section && c.phase == phase;
    });
}

// Under a byte sum every section size fits zeros after a prefix value of zero (the leading zeros
// or a run after the sum wrapped): the record that reaches past them decides, a full one ending
// where a first record checks, or the last, short or full, ending at the file's end. Phase 3 is
// sections without marks with whole value, 4 without.
TEST(Candidates, SectionsThatTileZerosUpToTheRecordPastThem) {
    struct Row {
        const char* name;
        std::uint64_t fileSize;
        std::uint64_t zeroPrefix;
        std::vector<ZeroRun> runs;
        std::vector<FirstRecord> records;
        std::uint64_t section;  // a candidate expected
        std::size_t phase;
        bool scannedToEnd = true;  // else the scan stopped short of the file's end
    };
    const Row rows[] = {
        // 4096 zeros + "abcdefg" built -s 4096 -p 0 -c 0: the last section is short.
        {"short last section after leading zeros", 4111, 4100, {}, {{4107, false, littleOrder}}, 4096, 4},
        {"the same with a whole value", 4115, 4100, {}, {{4107, false, littleOrder}}, 4096, 3},
        // 768 zeros + 256 bytes built -s 256 -p 0 -c 0: the fourth record is full and last.
        {"full last section after leading zeros", 1040, 780, {}, {{1036, false, littleOrder}}, 256, 4},
        // The full record past the zeros is not the last: its end is a multiple of the record.
        {"a middle record past the zeros", 5000, 780, {}, {{1036, false, bigOrder}}, 256, 4},
        // Zeros from 1000 on, the sum of the bytes before them zero: sections from 1000 up.
        {"a run after the sum wrapped", 3011, 0, {{1000, 2000}}, {{3007, false, littleOrder}}, 2000, 4},
        // Records of 104 bytes from the leading zeros: the second passes a sum that wraps to 0 and
        // ends in the zeros at 204; the third ends where a first record checks.
        {"a record from one run into another", 323, 104, {{204, 204}}, {{308, false, littleOrder}}, 100, 4},
        {"a run reaching the end", 3000, 0, {{1000, 2996}}, {}, 1493, 4},  // three records; two: 2991
        // A record that checks 4 bytes past a MiB of zeros: every divisor of its end whose records
        // start in the zeros, here 65 (5 * 13) of 1,048,580.
        {"a record just past long zeros", 2000000, 1048576, {}, {{1048576, false, littleOrder}}, 61, 4},
        // 1.5 GiB of zeros, 4 KiB of data: the scan of section sizes up to 1 GiB does not reach
        // the last record, which the passes check.
        {"the last record past the scan", (3ull << 29) + 4096 + 4, (3ull << 29) + 4, {}, {}, 1ull << 30, 4, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirstRecordScan scan;
        scan.zeroPrefix = row.zeroPrefix;
        scan.zeroRuns = row.runs;
        scan.records = row.records;
        if (row.scannedToEnd) scan.end = FirstRecordScan::End{};
        const FirstRecordCandidates found = firstRecordCandidates(request(row.fileSize), scan);
        EXPECT_TRUE(hasSection(found.layouts, row.section, row.phase));
        // No section size outside a run's reach.
        for (const Candidate& c : found.layouts) {
            const std::uint64_t reach = row.runs.empty() || row.zeroPrefix >= 5 ? 1 : row.runs.front().first;
            EXPECT_GE(c.stated.layout.records.sectionSize, reach);
        }
    }
}

}  // namespace
}  // namespace lorvantele::check

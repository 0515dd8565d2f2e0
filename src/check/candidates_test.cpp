#include "check/candidates.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lorvantele::check

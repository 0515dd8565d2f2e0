#include "check/search_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace lorvantele::check {
namespace {

using checksum::ChecksumType;

// Each type's rules must follow from what its values can tell: a rule set that stops at the
// first fit, or counts zeros as fitting, where the values do not allow it gives wrong verdicts.
TEST(SearchRules, FollowFromWhatTheValuesTell) {
    for (const ChecksumType type : {ChecksumType::Crc32, ChecksumType::Sum32}) {
        SCOPED_TRACE(type == ChecksumType::Crc32 ? "crc32" : "sum32");
        const SearchRules& rules = searchRules(type);
        // Zeros are counted as fitting records only where zero bytes have the value zero.
        bool zerosSumToZero = true;
        for (const std::size_t length : {1, 4, 1024, 65536}) {
            const std::vector<std::byte> zeros(length);
            zerosSumToZero = zerosSumToZero && checksum::checksumUpdate(type, 0, zeros) == 0;
        }
        EXPECT_EQ(rules.zeroRunsCounted, zerosSumToZero);
        // A fit ends the search only where a wrong layout fits by chance alone, and then its
        // image is the answer; where values cannot tell images of one size apart, the images do.
        EXPECT_EQ(rules.firstFitEnds, type == ChecksumType::Crc32);
        EXPECT_EQ(rules.likeliestImageAnswers, rules.firstFitEnds);
        EXPECT_EQ(rules.imagesFingerprinted, !rules.firstFitEnds);
        // Looking past a head only while nothing fits is sound only where a fit ends the search.
        EXPECT_TRUE(rules.firstFitEnds || rules.unmarkedHead >= record::largestSection);
        // Checking the few left at once gains nothing where the first fit ends the search.
        EXPECT_NE(rules.fewAtOnce, rules.firstFitEnds);
    }
}

}  // namespace
}  // namespace lorvantele::check

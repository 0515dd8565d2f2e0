/*
 * Checks the two pure choices of the layout search against tables of rows, with no file read. Each
 * decision row is turned into fits by fitOf, passed to decideAmong, and compared by its ambiguity
 * and by the section sizes listed, in order. The end rows go straight to betterEndVariant. Rows
 * share no state, so their order does not matter.
 */
#include "check/layout_decision.h"

#include <gtest/gtest.h>

namespace lorvantele::check {
namespace {

using record::ByteOrder;
using record::RecordLayout;

struct FitShape {
    std::uint64_t section;  // 0: whole file
    // False costs a sectioned layout one more builder option; a whole file pays nothing for it.
    bool marks;
    bool wholeValue;
    std::uint64_t imageSize;
    // Two fits count as one image when both this and imageSize agree.
    std::uint32_t image;
    std::size_t phase;
    ByteOrder order = ByteOrder::Little;
};

Fit fitOf(const FitShape& shape) {
    const UpgradeLayout layout{RecordLayout{shape.section, shape.marks, shape.order}, shape.wholeValue};
    // builderOptions puts the image size in place of the section size when this count is one, so
    // it has to agree with the layout.
    const std::uint64_t sections = record::sectionCount(shape.imageSize, layout.records);
    Fit fit;
    fit.found = FoundLayout{layout, shape.imageSize, sections, 0};
    fit.image = shape.image;
    fit.phase = shape.phase;
    fit.stated = StatedLayout{layout, orderBit(shape.order), shape.imageSize};
    return fit;
}

struct DecisionRow {
    const char* name;
    bool fitProvesLayout;
    std::vector<FitShape> fits;
    bool ambiguous;
    std::vector<std::uint64_t> sections;  // of the layouts listed, in order
};

// Option counts drive the order: in the last row the fits cost 3, 1, 0 and 2, so 0, 8 and 16 are
// listed and 4 falls past the limit of three. In the tie row both fits cost two options and share
// phase 2, so the stable sort keeps their input order and 2048 stays.
const DecisionRow decisionRows[] = {
    {"one fit is the answer", false, {{1024, true, true, 3000, 7, 0}}, false, {1024}},
    {"crc32: the likeliest phase wins over another image", true,
     {{0, false, true, 3000, 1, 1}, {1024, true, true, 2990, 2, 0}}, false, {1024}},
    {"sum32: two images shown are ambiguous", false,
     {{1024, true, true, 3000, 1, 0}, {512, false, true, 2990, 2, 3}}, true, {1024, 512}},
    {"sum32: a layout whose only section with data is its last still counts", false,
     {{1024, true, true, 3000, 1, 0}, {4, false, false, 3008, 2, 4}}, true, {1024, 4}},
    {"one image, two layouts: the builder command with fewer options", false,
     {{1024, false, true, 3000, 5, 3}, {0, false, true, 3000, 5, 1}}, false, {0}},
    {"a tie of option counts: the earlier phase", false,
     {{2048, true, false, 3000, 5, 2}, {1024, true, false, 3000, 5, 2}}, false, {2048}},
    {"many images: the simplest three, fewest options first", false,
     {{4, false, false, 100, 1, 4},
      {8, true, true, 101, 2, 0},
      {0, false, true, 102, 3, 1},
      {16, true, false, 103, 4, 2}},
     true, {0, 8, 16}},
};

TEST(LayoutDecision, DecidesAmongFits) {
    for (const DecisionRow& row : decisionRows) {
        SCOPED_TRACE(row.name);
        std::vector<Fit> fits;
        for (const FitShape& shape : row.fits) fits.push_back(fitOf(shape));
        const Decision decision = decideAmong(fits, row.fitProvesLayout);
        // Compared apart from the list, which is capped and so cannot show how many images fit.
        EXPECT_EQ(decision.ambiguous, row.ambiguous);
        std::vector<std::uint64_t> sections;
        // The size alone identifies a layout here because the fits within a row differ in it.
        for (const FoundLayout& found : decision.layouts) sections.push_back(found.layout.records.sectionSize);
        EXPECT_EQ(sections, row.sections);
    }
}

struct EndRow {
    const char* name;
    std::optional<EndVariant> kept;
    EndVariant variant;
    bool better;
};

// Score decides first, so added bytes at 2 lose to a cut at 3; on equal scores the kept variant
// gives way just when it is a cut and the new one is not.
const EndRow endRows[] = {
    {"nothing kept", std::nullopt, {1, false}, true},
    {"a higher score", EndVariant{2, true}, {3, false}, true},
    {"a lower score", EndVariant{3, false}, {2, true}, false},
    {"equal: extra bytes over a cut", EndVariant{2, false}, {2, true}, true},
    {"equal: a cut never over extra bytes", EndVariant{2, true}, {2, false}, false},
    {"equal and alike: the first stays", EndVariant{2, true}, {2, true}, false},
    {"equal cuts: the first stays", EndVariant{2, false}, {2, false}, false},
};

TEST(LayoutDecision, ExtraBytesBeforeCutShortOnEqualScores) {
    for (const EndRow& row : endRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(betterEndVariant(row.kept, row.variant), row.better);
    }
}

}  // namespace
}  // namespace lorvantele::check

#include "check/layout_search.h"

#include <algorithm>

#include "check/candidates.h"
#include "check/file_pass.h"
#include "check/layout_decision.h"
#include "check/record_scan.h"
#include "platform/fan_out.h"

namespace lorvantele::check {
namespace {

using checksum::ChecksumType;
using record::ByteOrder;
using record::RecordLayout;
using Verdict = SearchOutcome::Verdict;

bool allows(const std::optional<bool>& given, bool value) { return !given || *given == value; }

// Records without marks need a check value at every offset; where a fit proves itself they are
// first looked for in this much of the file only.
constexpr std::uint64_t headBytes = std::uint64_t{1} << 20;
// Past the head, records without marks are looked for in windows that reach four times as far
// each time.
std::uint64_t nextWindowEnd(std::uint64_t from) { return from * 4; }
// Where a fit proves itself, layouts whose first record lies before the end of the first such
// window are tried first.
std::uint64_t nearEnd(std::uint64_t unmarkedEnd) { return nextWindowEnd(unmarkedEnd + 1); }
// Candidates are first checked over this much of the file, where most of them fail.
constexpr std::uint64_t prefixBytes = std::uint64_t{8} << 20;
// Up to this many candidates left after it are checked one at a time, each in ranges on
// several cores; more share one read.
constexpr std::size_t maxOneByOne = 4;
// At most this many candidates share one pass, so memory stays bounded whatever the count.
constexpr std::size_t mostSideBySide = 512;
// A file cut short or with bytes added is told as such, with the count, up to this many bytes.
constexpr std::uint64_t largestShift = 12;
// The failures that held longest are kept to say what is wrong with a file that fits nothing.
constexpr std::size_t closestKept = 4;
// A layout that failed, how far it held, and the order it held longest in.
struct Failed {
    StatedLayout stated;
    OrderSet told = 0;
    Problem problem;
    std::uint64_t matched = 0;
};

FoundLayout foundLayout(const StatedLayout& stated, OrderSet orders, std::uint32_t wholeValue) {
    UpgradeLayout layout = stated.layout;
    layout.records.order = firstOrder(orders);
    return FoundLayout{layout, stated.imageSize, record::sectionCount(stated.imageSize, layout.records), wholeValue};
}

// How many candidates from `start` on have the section layout (size, marks) of the one there.
std::size_t sameRecordsRun(const std::vector<Candidate>& candidates, std::size_t start) {
    const RecordLayout& first = candidates[start].stated.layout.records;
    std::size_t end = start + 1;
    while (end < candidates.size() && candidates[end].stated.layout.records.sectionSize == first.sectionSize &&
           candidates[end].stated.layout.records.sectionMarks == first.sectionMarks) {
        ++end;
    }
    return end - start;
}

// A kept failure's layout tried over a file of another size.
struct SizeVariant {
    std::size_t failed;
    std::uint64_t size;
};

class Search {
public:
    Search(const platform::InputFile& input, const SearchRequest& request, Slicing slicing)
        : input_(input), request_(request), slicing_(slicing), trait_(traitOf(request.type)) {}

    SearchOutcome run();

private:
    void addFirstRecords(std::vector<Candidate>& to, const FirstRecordScan& scan);
    // Checks every candidate in one pass; false when the search is decided or cannot go on.
    bool check(const std::vector<Candidate>& candidates, bool sendImage);
    std::optional<std::vector<Candidate>> afterPrefix(const std::vector<Candidate>& candidates);
    bool checkRunsTogether(const std::vector<Candidate>& left);
    bool checkInTurn(const std::vector<Candidate>& left, bool sendImage, bool oneByOne);
    bool decided() const;
    bool fingerprintFits();
    void take(const Candidate& candidate, const LayoutVerdict& verdict);
    std::vector<Candidate> takeWholeFile(std::vector<Candidate> candidates, const FirstRecordScan::End& end);
    SearchOutcome decide();
    SearchOutcome failed();
    void keepClosest(const StatedLayout& stated, const LayoutVerdict& verdict);
    void diagnoseEnd();
    std::vector<SizeVariant> sizeVariants(std::vector<PassLayout>& layouts) const;
    std::optional<FirstRecordScan> scan(std::uint64_t from, std::uint64_t to, bool marked, bool unmarked,
                                        const FirstRecordScan* before = nullptr);
    // Whether a layout whose first record lies before nearEnd fits: the search's answer then.
    bool fitsNear(const FirstRecordScan* head, std::uint64_t unmarkedEnd);
    bool checkWindows(std::uint64_t from, std::uint64_t zoneEnd);

    const platform::InputFile& input_;
    const SearchRequest& request_;
    Slicing slicing_;
    ChecksumTrait trait_;
    std::vector<Fit> fits_;
    std::vector<Failed> closest_;  // the longest-holding first
    std::vector<Candidate> weak_;  // marks whose value fits no order: only to say what is wrong
    std::optional<Failure> failure_;
    bool changed_ = false;
    bool tooMany_ = false;
    bool imageSent_ = false;
};

// The candidates of a scan's first records join `to`; the first few weak marks are kept.
void Search::addFirstRecords(std::vector<Candidate>& to, const FirstRecordScan& scan) {
    FirstRecordCandidates found = firstRecordCandidates(request_, scan);
    // The few already there go in front of the many: one copy of them at a time.
    found.layouts.insert(found.layouts.begin(), to.begin(), to.end());
    to = std::move(found.layouts);
    for (Candidate& weak : found.weak) {
        if (weak_.size() < weakKept) weak_.push_back(std::move(weak));
    }
}

// Most candidates fail at their second record: a short pass over the file's start leaves the
// few that each get a pass of their own, in ranges on several cores. Nothing on a read failure.
std::optional<std::vector<Candidate>> Search::afterPrefix(const std::vector<Candidate>& candidates) {
    if (candidates.size() <= 1 || request_.fileSize <= prefixBytes) return candidates;
    std::vector<PassLayout> layouts;
    for (const Candidate& candidate : candidates) layouts.push_back({candidate.stated, false, {}});
    const Result<std::vector<std::optional<LayoutVerdict>>> prefix =
        checkPrefix(input_, request_.type, layouts, prefixBytes, request_.fileSize);
    if (!prefix.ok()) {
        failure_ = prefix.failure();
        return std::nullopt;
    }
    std::vector<Candidate> left;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if ((*prefix)[i]) {
            keepClosest(candidates[i].stated, *(*prefix)[i]);
        } else {
            left.push_back(candidates[i]);
        }
    }
    return left;
}

// The few left, each run of one section layout in a pass of its own, all passes at once.
bool Search::checkRunsTogether(const std::vector<Candidate>& left) {
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start < left.size(); start += sameRecordsRun(left, start)) starts.push_back(start);
    std::vector<Result<Verdicts>> passes(starts.size(), Verdicts{});
    platform::runEach(starts.size(), [&](std::size_t g) {
        std::vector<PassLayout> layouts;
        for (std::size_t i = starts[g]; i < starts[g] + sameRecordsRun(left, starts[g]); ++i) {
            layouts.push_back({left[i].stated, false, {}});
        }
        passes[g] = checkLayouts(input_, request_.type, layouts, request_.tag, request_.fileSize, slicing_);
    });
    for (std::size_t g = 0; g < starts.size(); ++g) {
        if (!passes[g].ok()) {
            failure_ = passes[g].failure();
            return false;
        }
        for (std::size_t k = 0; k < passes[g]->size(); ++k) take(left[starts[g] + k], (*passes[g])[k]);
    }
    return !changed_;
}

// The candidates in order, a run of one section layout per pass (or all in one), up to the
// first that decides the search; the image goes to the sink when one candidate is left.
bool Search::checkInTurn(const std::vector<Candidate>& left, bool sendImage, bool oneByOne) {
    for (std::size_t start = 0; start < left.size();) {
        const std::size_t count = oneByOne ? sameRecordsRun(left, start) : left.size();
        std::vector<PassLayout> layouts;
        for (std::size_t i = start; i < start + count; ++i) layouts.push_back({left[i].stated, false, {}});
        if (sendImage && request_.sink && left.size() == 1) {
            layouts.front().sink = request_.sink;
            imageSent_ = true;
        }
        const Result<Verdicts> pass = checkLayouts(input_, request_.type, layouts, request_.tag, request_.fileSize, slicing_);
        if (!pass.ok()) {
            failure_ = pass.failure();
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const LayoutVerdict& verdict = (*pass)[i];
            if (verdict.stopped) return false;  // the sink stopped it; the caller says why
            take(left[start + i], verdict);
            if (changed_ || decided()) return false;
        }
        start += count;
    }
    return true;
}

bool Search::check(const std::vector<Candidate>& candidates, bool sendImage) {
    if (candidates.empty()) return !decided();
    // Each candidate checked side by side holds its state through a pass: many go in batches.
    if (candidates.size() > mostSideBySide) {
        for (std::size_t start = 0; start < candidates.size(); start += mostSideBySide) {
            const auto from = candidates.begin() + static_cast<std::ptrdiff_t>(start);
            const std::vector<Candidate> batch(from, from + static_cast<std::ptrdiff_t>(
                                                             std::min(mostSideBySide, candidates.size() - start)));
            if (!check(batch, false)) return false;
        }
        return true;
    }
    std::optional<std::vector<Candidate>> left = afterPrefix(candidates);
    if (!left) return false;
    // Where a fit proves itself, sections that held past their first record go first: a whole
    // file shows nothing before its end.
    if (trait_.fitProvesLayout) {
        std::stable_sort(left->begin(), left->end(), [](const Candidate& a, const Candidate& b) {
            return (a.stated.layout.records.sectionSize > 0) > (b.stated.layout.records.sectionSize > 0);
        });
    }
    const bool oneByOne = left->size() <= maxOneByOne;
    // Under sum32 every one left must be checked anyway: the few left are checked at the same
    // time. Under crc32 the likeliest goes first and its fit ends the search. Either way the
    // candidates of one section layout (with and without whole value: the phases list them one
    // after the other) share the reads of one pass.
    if (oneByOne && left->size() > 1 && !trait_.fitProvesLayout) return checkRunsTogether(*left);
    return checkInTurn(*left, sendImage, oneByOne);
}

void Search::take(const Candidate& candidate, const LayoutVerdict& verdict) {
    if (verdict.fileChanged) changed_ = true;
    if (verdict.fits) {
        fits_.push_back({foundLayout(candidate.stated, verdict.orders, verdict.wholeValue),
                         trait_.fitProvesLayout ? verdict.wholeValue : 0, candidate.phase, candidate.stated});
    } else if (verdict.problem) {
        keepClosest(candidate.stated, verdict);
    }
}

// A scan that read to the end of the file has the values a whole file is checked by: the whole
// value of all bytes but the last 4 and of all of them. The candidates of the whole file are
// told from those; the others are left.
std::vector<Candidate> Search::takeWholeFile(std::vector<Candidate> candidates, const FirstRecordScan::End& end) {
    if (end.size != request_.fileSize) {
        changed_ = true;
        return candidates;
    }
    // Told in place: a copy of many candidates would double their memory.
    const auto told = [&](const Candidate& candidate) {
        const UpgradeLayout& layout = candidate.stated.layout;
        if (layout.records.sectionSize != 0 || end.size < 4) return false;
        RangeResult result;
        result.range = ImageRange{0, candidate.stated.imageSize, true};
        result.value = layout.wholeValue ? end.valueBeforeLast4 : end.value;
        result.fileEnd = end.size;
        result.reachedEnd = true;
        if (layout.wholeValue) {
            result.wholeBytes = end.last4;
            result.wholeFill = 4;
            result.wholeOffset = end.size - 4;
        } else {
            result.wholeOffset = end.size;
        }
        take(candidate, foldRanges(candidate.stated, request_.type, std::span(&result, 1), request_.tag, end.size));
        return true;
    };
    std::erase_if(candidates, told);
    return candidates;
}

// Fits of one image size under a byte sum may still hold different images (sections moved
// about keep every value): those are told apart by a CRC-32 of their images, in one more pass.
bool Search::fingerprintFits() {
    if (trait_.fitProvesLayout) return true;
    std::vector<std::size_t> shared;
    for (std::size_t i = 0; i < fits_.size(); ++i) {
        const auto same = [&](const Fit& other) { return other.found.imageSize == fits_[i].found.imageSize; };
        if (std::count_if(fits_.begin(), fits_.end(), same) > 1) shared.push_back(i);
    }
    if (shared.empty()) return true;
    std::vector<PassLayout> layouts;
    for (const std::size_t i : shared) layouts.push_back({fits_[i].stated, true, {}});
    const Result<Verdicts> pass = checkLayouts(input_, request_.type, layouts, request_.tag, request_.fileSize, slicing_);
    if (!pass.ok()) {
        failure_ = pass.failure();
        return false;
    }
    for (std::size_t k = 0; k < shared.size(); ++k) {
        if ((*pass)[k].fileChanged || !(*pass)[k].fits) {
            changed_ = true;
            return false;
        }
        fits_[shared[k]].image = (*pass)[k].imageCrc;
    }
    return true;
}

bool Search::decided() const { return trait_.fitProvesLayout && !fits_.empty(); }

SearchOutcome Search::decide() {
    SearchOutcome outcome;
    outcome.imageSent = imageSent_;
    if (failure_) {
        outcome.verdict = Verdict::Unreadable;
        outcome.failure = failure_;
        return outcome;
    }
    if (changed_) {
        outcome.verdict = Verdict::Changed;
        return outcome;
    }
    // A verdict would rest on layouts left unchecked.
    if (tooMany_) {
        outcome.verdict = Verdict::TooMany;
        outcome.imageSent = false;
        return outcome;
    }
    if (fits_.empty()) return failed();
    if (!fingerprintFits()) return decide();
    Decision decision = decideAmong(fits_, trait_.fitProvesLayout);
    outcome.layouts = std::move(decision.layouts);
    outcome.verdict = decision.ambiguous ? Verdict::Ambiguous : Verdict::Fits;
    // The image went out with a layout that is not the answer.
    if (outcome.verdict != Verdict::Fits) outcome.imageSent = false;
    return outcome;
}

void Search::keepClosest(const StatedLayout& stated, const LayoutVerdict& verdict) {
    const auto at = std::find_if(closest_.begin(), closest_.end(),
                                 [&](const Failed& f) { return f.matched < verdict.matched; });
    closest_.insert(at, Failed{stated, verdict.orders, *verdict.problem, verdict.matched});
    if (closest_.size() > closestKept) closest_.pop_back();
}

SearchOutcome Search::failed() {
    SearchOutcome outcome;
    outcome.verdict = Verdict::Failed;
    if (closest_.empty()) {
        outcome.problem = Problem{Problem::Kind::NoLayout, std::nullopt, 0, "", ""};
        return outcome;
    }
    diagnoseEnd();
    if (failure_) {
        outcome.verdict = Verdict::Unreadable;
        outcome.failure = failure_;
        return outcome;
    }
    const Failed& closest = closest_.front();
    outcome.layouts.push_back(foundLayout(closest.stated, closest.told, 0));
    outcome.problem = closest.problem;
    return outcome;
}

// Each kept failure's layout over a file up to `largestShift` bytes longer and shorter, where
// that size holds an image of it: the layouts to check, and which failure and size each is.
std::vector<SizeVariant> Search::sizeVariants(std::vector<PassLayout>& layouts) const {
    std::vector<SizeVariant> variants;
    for (std::size_t f = 0; f < closest_.size(); ++f) {
        const StatedLayout& stated = closest_[f].stated;
        for (std::uint64_t shift = 1; shift <= largestShift; ++shift) {
            std::vector<std::uint64_t> shifted{request_.fileSize + shift};
            if (shift <= request_.fileSize) shifted.push_back(request_.fileSize - shift);
            for (const std::uint64_t size : shifted) {
                const auto imageSize = imageSizeIn(size, stated.layout);
                if (!imageSize) continue;
                layouts.push_back({StatedLayout{stated.layout, stated.orders, *imageSize}, false, {}});
                variants.push_back({f, size});
            }
        }
    }
    return variants;
}

// A file cut short or with bytes added fails at its end, or all through when its size moves
// every section; the same layouts over a file a few bytes longer or shorter tell which, and by
// how many bytes. A layout that explains the size takes the place of the failures it explains
// better.
void Search::diagnoseEnd() {
    std::vector<PassLayout> layouts;
    const std::vector<SizeVariant> variants = sizeVariants(layouts);
    if (layouts.empty()) return;
    const Result<Verdicts> passed = checkLayouts(input_, request_.type, layouts, request_.tag, request_.fileSize);
    if (!passed.ok()) {
        failure_ = passed.failure();
        return;
    }
    const Verdicts& verdicts = *passed;
    // Per failure, the variant that explains the file best: the most values and tag matched
    // (a matching part of a trailer counts as a value), added bytes (every value checked) before
    // a cut, the smallest count.
    struct Best {
        std::size_t variant;
        EndVariant end;
    };
    std::vector<std::optional<Best>> best(closest_.size());
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const LayoutVerdict& verdict = verdicts[i];
        const auto& problem = verdict.problem;
        const bool longer = variants[i].size > request_.fileSize;
        if (!problem || problem->kind != (longer ? Problem::Kind::CutShort : Problem::Kind::ExtraBytes)) continue;
        // Cut inside a section's data, the file says nothing of how much is missing.
        if (longer && !verdict.endedInsideTrailer && !verdict.endedAtTrailer) continue;
        const std::uint64_t score =
            verdict.matched + (verdict.endedInsideTrailer ? 1 : 0) + (verdict.tagMatched ? 1 : 0);
        // With nothing checked (no value, no tag), a missing whole value would explain any file.
        if (score == 0) continue;
        auto& kept = best[variants[i].failed];
        const EndVariant variant{score, !longer};
        if (betterEndVariant(kept ? std::optional(kept->end) : std::nullopt, variant)) kept = Best{i, variant};
    }
    for (std::size_t f = 0; f < closest_.size(); ++f) {
        if (!best[f]) continue;
        Failed& failed = closest_[f];
        const std::size_t i = best[f]->variant;
        const Problem& problem = *verdicts[i].problem;
        // It must explain more than the failure did, or as much and reach further into the file
        // (the same end found without a count, where the records that are whole were read).
        if (best[f]->end.score < failed.matched ||
            (best[f]->end.score == failed.matched && problem.offset < failed.problem.offset)) {
            continue;
        }
        const bool longer = variants[i].size > request_.fileSize;
        failed.problem = problem;
        failed.problem.expected = std::to_string(variants[i].size) + " bytes";
        failed.problem.found = std::to_string(request_.fileSize) + " bytes";
        failed.problem.byteCount = longer ? variants[i].size - request_.fileSize : request_.fileSize - variants[i].size;
        failed.matched = verdicts[i].matched + (verdicts[i].endedInsideTrailer ? 1 : 0);
        failed.stated = layouts[i].stated;
        failed.told = verdicts[i].orders;
    }
    std::stable_sort(closest_.begin(), closest_.end(),
                     [](const Failed& a, const Failed& b) { return a.matched > b.matched; });
}

// A scan after `before` reads on from where it stopped, not again from the file's start.
std::optional<FirstRecordScan> Search::scan(std::uint64_t from, std::uint64_t to, bool marked, bool unmarked,
                                            const FirstRecordScan* before) {
    const ScanRequest scanned{from, to, marked, unmarked, trait_.zerosSumToZero && unmarked,
                              before ? before->reached : std::nullopt};
    Result<FirstRecordScan> found = scanFirstRecords(input_, request_.type, scanned, slicing_.slices);
    if (!found.ok()) {
        failure_ = found.failure();
        return std::nullopt;
    }
    if (found->changed) {
        changed_ = true;
        return std::nullopt;
    }
    if (found->tooMany) {
        tooMany_ = true;
        return std::nullopt;
    }
    return std::move(*found);
}

bool Search::fitsNear(const FirstRecordScan* head, std::uint64_t unmarkedEnd) {
    const bool marked = allows(request_.marks, true);
    const bool unmarked = allows(request_.marks, false);
    const std::uint64_t end = nearEnd(unmarkedEnd);
    std::vector<Candidate> candidates;
    if (head) addFirstRecords(candidates, *head);
    if (marked) {
        const auto marks = scan(unmarked ? unmarkedEnd + 1 : 1, end, true, false, head);
        if (!marks) return false;
        addFirstRecords(candidates, *marks);
    }
    if (!check(candidates, false)) return decided() && !changed_;
    // The first window of records without marks past the head, as the search would scan it.
    if (unmarked && unmarkedEnd > 0) {
        const auto rest = scan(unmarkedEnd + 1, end, false, true, head);
        if (!rest) return false;
        std::vector<Candidate> more;
        addFirstRecords(more, *rest);
        check(more, false);
    }
    return decided() && !changed_;
}

// Further out, in windows four times as far each time: the first layout that fits there ends
// the search, and a section's first record lies at its size. False when the search is decided
// or cannot go on.
bool Search::checkWindows(std::uint64_t from, std::uint64_t zoneEnd) {
    while (from <= zoneEnd) {
        const std::uint64_t to = std::min(zoneEnd, nextWindowEnd(from));
        const auto rest = scan(from, to, false, true);
        if (!rest) return false;
        std::vector<Candidate> more;
        addFirstRecords(more, *rest);
        if (!check(more, false)) return false;
        from = to + 1;
    }
    return true;
}

SearchOutcome Search::run() {
    if (request_.section && *request_.section > 0) {
        check(givenSectionCandidates(request_), true);
        return decide();
    }
    std::vector<Candidate> candidates = wholeFileCandidates(request_);
    if (request_.section) {
        check(candidates, true);
        return decide();
    }
    const bool marked = allows(request_.marks, true);
    const bool unmarked = allows(request_.marks, false);
    const std::uint64_t zoneEnd = std::min(request_.fileSize, record::largestSection);
    // Where a fit proves itself, records without marks (a check value at every offset) are
    // looked for past the head only when nothing else fits.
    const std::uint64_t unmarkedEnd = trait_.fitProvesLayout ? std::min(zoneEnd, headBytes) : zoneEnd;
    std::optional<FirstRecordScan::End> end;
    if (marked || unmarked) {
        std::optional<FirstRecordScan> head;
        if (unmarked && unmarkedEnd > 0) {
            head = scan(1, unmarkedEnd, marked, true);
            if (!head) return decide();
        }
        // Where a fit proves itself, the layouts whose first record lies near the start go first:
        // one that fits is what the whole search would find, unless another layout happened to
        // fit as well (a 1-in-2^32 chance). Tried by a search of their own, which has found
        // nothing yet as this one has not: if nothing fits there, this search goes on as if it
        // had not been tried, and reports the same.
        if (trait_.fitProvesLayout && zoneEnd > nearEnd(unmarkedEnd)) {
            Search near(input_, request_, slicing_);
            if (near.fitsNear(head ? &*head : nullptr, unmarkedEnd) || near.tooMany_) return near.decide();
        }
        if (head) {
            addFirstRecords(candidates, *head);
            end = head->end;
        }
        if (marked && zoneEnd > (unmarked ? unmarkedEnd : 0)) {
            const auto marks = scan(unmarked ? unmarkedEnd + 1 : 1, zoneEnd, true, false, head ? &*head : nullptr);
            if (!marks) return decide();
            addFirstRecords(candidates, *marks);
            if (marks->end) end = marks->end;
        }
    }
    if (end) candidates = takeWholeFile(std::move(candidates), *end);
    if (changed_ || decided()) return decide();
    if (!check(candidates, false)) return decide();
    if (unmarked && !checkWindows(unmarkedEnd + 1, zoneEnd)) return decide();
    // Nothing fits: records with a mark whose value is wrong can still say what is wrong.
    if (fits_.empty()) check(weak_, false);
    return decide();
}

}  // namespace

ChecksumTrait traitOf(checksum::ChecksumType type) {
    const bool crc = type == ChecksumType::Crc32;
    return ChecksumTrait{crc, !crc};
}

BuilderOptions builderOptions(const FoundLayout& found) {
    const RecordLayout& records = found.layout.records;
    std::int64_t section = static_cast<std::int64_t>(records.sectionSize);
    // One section of data: the smallest section size that keeps it whole.
    if (found.sections == 1) section = static_cast<std::int64_t>(found.imageSize);
    return BuilderOptions{records.order, section, records.sectionSize > 0 && records.sectionMarks,
                          found.layout.wholeValue};
}

int optionCount(const BuilderOptions& options) {
    return (options.order == ByteOrder::Big ? 1 : 0) + (options.section > 0 ? 1 : 0) + (options.wholeValue ? 0 : 1) +
           (options.section > 0 && !options.marks ? 1 : 0);
}

SearchOutcome searchLayout(const platform::InputFile& input, const SearchRequest& request, Slicing slicing) {
    return Search(input, request, slicing).run();
}

}  // namespace lorvantele::check

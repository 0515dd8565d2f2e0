#include "check/layout_search.h"

#include <algorithm>

#include "check/candidates.h"
#include "check/file_pass.h"
#include "check/layout_decision.h"
#include "check/record_scan.h"
#include "check/search_rules.h"
#include "platform/fan_out.h"

namespace lorvantele::check {
namespace {

using record::ByteOrder;
using record::RecordLayout;
using Verdict = SearchOutcome::Verdict;

bool allows(const std::optional<bool>& given, bool value) { return !given || *given == value; }

// Past the head, records without marks are looked for in windows that reach four times as far
// each time.
std::uint64_t nextWindowEnd(std::uint64_t from) { return from * 4; }
// Where records without marks are looked for in a head first, layouts whose first record lies
// before the end of the first window past it are tried first.
std::uint64_t nearEnd(std::uint64_t unmarkedEnd) { return nextWindowEnd(unmarkedEnd + 1); }
// Where a fit proves itself, the layouts whose first record lies near the start are looked for
// first from a head this short.
constexpr std::uint64_t shortHead = std::uint64_t{16} << 10;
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

// Where a step leaves the search. A read's failure is the step's Result instead.
enum class Step {
    Open,     // nothing decided yet: the search goes on
    Ended,    // a fit that proves itself was found: the search's answer
    Changed,  // the file did not keep its size while it was read
    TooMany,  // more first records fit than can be checked one by one
};

// Whether the search ends at this step: it failed, or it decided something.
bool ends(const Result<Step>& step) { return !step.ok() || *step != Step::Open; }

// A scan's own say on the search: it failed, the file changed, or too many records fit.
Result<Step> stepOf(const Result<FirstRecordScan>& scan) {
    if (!scan.ok()) return scan.failure();
    if (scan->changed) return Step::Changed;
    if (scan->tooMany) return Step::TooMany;
    return Step::Open;
}

class Search {
public:
    Search(const ByteSource& source, const SearchRequest& request, Slicing slicing)
        : source_(source), request_(request), slicing_(slicing), rules_(searchRules(request.type)) {}

    Result<SearchOutcome> run();

private:
    void addFirstRecords(std::vector<Candidate>& to, const FirstRecordScan& scan);
    // Checks every candidate; the image goes to the request's sink where one is left.
    Result<Step> check(const std::vector<Candidate>& candidates, bool sendImage);
    Result<std::vector<Candidate>> afterPrefix(const std::vector<Candidate>& candidates);
    Result<Step> checkRunsTogether(const std::vector<Candidate>& left);
    Result<Step> checkInTurn(const std::vector<Candidate>& left, bool sendImage, bool oneByOne);
    bool decided() const;
    Result<Step> fingerprintFits();
    Step take(const Candidate& candidate, const LayoutVerdict& verdict);
    Step takeWholeFile(std::vector<Candidate>& candidates, const FirstRecordScan::End& end);
    // The whole file's candidates told from a scan for the values alone, up to `zoneEnd`.
    Result<Step> wholeFileFromValues(std::vector<Candidate>& candidates, std::uint64_t zoneEnd);
    Result<SearchOutcome> conclude(const Result<Step>& step);
    Result<SearchOutcome> decide();
    Result<SearchOutcome> failed();
    void keepClosest(const StatedLayout& stated, const LayoutVerdict& verdict);
    Status diagnoseEnd();
    std::vector<SizeVariant> sizeVariants(std::vector<PassLayout>& layouts) const;
    Result<FirstRecordScan> scan(std::uint64_t from, std::uint64_t to, bool marked, bool unmarked,
                                 const FirstRecordScan* before = nullptr);
    // Whether a layout whose first record lies before nearEnd fits: Ended, the search's answer.
    Result<Step> fitsNear(const FirstRecordScan* head, std::uint64_t unmarkedEnd);
    Result<Step> checkWindows(std::uint64_t from, std::uint64_t zoneEnd);
    Result<Step> scanAndCheck(std::uint64_t from, std::uint64_t to, bool marked, bool unmarked,
                              const FirstRecordScan* before = nullptr);

    const ByteSource& source_;
    const SearchRequest& request_;
    Slicing slicing_;
    const SearchRules& rules_;
    std::vector<Fit> fits_;
    std::vector<Failed> closest_;  // the longest-holding first
    std::vector<Candidate> weak_;  // marks whose value fits no order: only to say what is wrong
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
// few that each get a pass of their own, in ranges on several cores.
Result<std::vector<Candidate>> Search::afterPrefix(const std::vector<Candidate>& candidates) {
    if (candidates.size() <= 1 || request_.fileSize <= prefixBytes) return candidates;
    // Candidates of one section layout (with and without whole value) hold or fail at the same
    // records, and their pass reads the file once for all of them: a prefix tells none apart.
    if (sameRecordsRun(candidates, 0) == candidates.size()) return candidates;
    std::vector<PassLayout> layouts;
    for (const Candidate& candidate : candidates) layouts.push_back({candidate.stated, false, {}});
    const Result<std::vector<std::optional<LayoutVerdict>>> prefix =
        checkPrefix(source_, request_.type, layouts, prefixBytes, request_.fileSize);
    if (!prefix.ok()) return prefix.failure();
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

// The few left, each run of one section layout in a pass of its own, all passes at once. Every
// pass is read before any is taken: a read that failed ends the search before a change does.
Result<Step> Search::checkRunsTogether(const std::vector<Candidate>& left) {
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start < left.size(); start += sameRecordsRun(left, start)) starts.push_back(start);
    std::vector<Result<Verdicts>> passes(starts.size(), Verdicts{});
    platform::runEach(starts.size(), [&](std::size_t g) {
        std::vector<PassLayout> layouts;
        for (std::size_t i = starts[g]; i < starts[g] + sameRecordsRun(left, starts[g]); ++i) {
            layouts.push_back({left[i].stated, false, {}});
        }
        passes[g] = checkLayouts(source_, request_.type, layouts, request_.tag, request_.fileSize, slicing_);
    });
    for (const Result<Verdicts>& pass : passes) {
        if (!pass.ok()) return pass.failure();
    }
    Step step = Step::Open;
    for (std::size_t g = 0; g < starts.size(); ++g) {
        for (std::size_t k = 0; k < passes[g]->size(); ++k) {
            if (take(left[starts[g] + k], (*passes[g])[k]) == Step::Changed) step = Step::Changed;
        }
    }
    return step;
}

// The candidates in order, a run of one section layout per pass (or all in one), up to the
// first that decides the search; the image goes to the sink when one candidate is left.
Result<Step> Search::checkInTurn(const std::vector<Candidate>& left, bool sendImage, bool oneByOne) {
    for (std::size_t start = 0; start < left.size();) {
        const std::size_t count = oneByOne ? sameRecordsRun(left, start) : left.size();
        std::vector<PassLayout> layouts;
        for (std::size_t i = start; i < start + count; ++i) layouts.push_back({left[i].stated, false, {}});
        if (sendImage && request_.sink && left.size() == 1) {
            layouts.front().sink = request_.sink;
            imageSent_ = true;
        }
        const Result<Verdicts> pass = checkLayouts(source_, request_.type, layouts, request_.tag, request_.fileSize, slicing_);
        if (!pass.ok()) return pass.failure();
        for (std::size_t i = 0; i < count; ++i) {
            if (take(left[start + i], (*pass)[i]) == Step::Changed) return Step::Changed;
            if (decided()) return Step::Ended;
        }
        start += count;
    }
    return Step::Open;
}

Result<Step> Search::check(const std::vector<Candidate>& candidates, bool sendImage) {
    if (candidates.empty()) return decided() ? Step::Ended : Step::Open;
    // Each candidate checked side by side holds its state through a pass: many go in batches.
    if (candidates.size() > mostSideBySide) {
        for (std::size_t start = 0; start < candidates.size(); start += mostSideBySide) {
            const auto from = candidates.begin() + static_cast<std::ptrdiff_t>(start);
            const std::vector<Candidate> batch(from, from + static_cast<std::ptrdiff_t>(
                                                             std::min(mostSideBySide, candidates.size() - start)));
            if (const Result<Step> step = check(batch, false); ends(step)) return step;
        }
        return Step::Open;
    }
    Result<std::vector<Candidate>> left = afterPrefix(candidates);
    if (!left.ok()) return left.failure();
    if (rules_.sectionsFirst) {
        std::stable_sort(left->begin(), left->end(), [](const Candidate& a, const Candidate& b) {
            return (a.stated.layout.records.sectionSize > 0) > (b.stated.layout.records.sectionSize > 0);
        });
    }
    const bool oneByOne = left->size() <= maxOneByOne;
    // Either way the candidates of one section layout (with and without whole value: the phases
    // list them one after the other) share the reads of one pass.
    if (oneByOne && left->size() > 1 && rules_.fewAtOnce) return checkRunsTogether(*left);
    return checkInTurn(*left, sendImage, oneByOne);
}

// Keeps what a candidate's verdict says: a fit, or how far it held. Changed where the file did
// not keep its size.
Step Search::take(const Candidate& candidate, const LayoutVerdict& verdict) {
    if (verdict.fits) {
        fits_.push_back({foundLayout(candidate.stated, verdict.orders, verdict.wholeValue), verdict.wholeValue,
                         candidate.phase, candidate.stated});
    } else if (verdict.problem) {
        keepClosest(candidate.stated, verdict);
    }
    return verdict.fileChanged ? Step::Changed : Step::Open;
}

// A scan that read to the end of the file has the values a whole file is checked by: the whole
// value of all bytes but the last 4 and of all of them. The candidates of the whole file are
// told from those and leave `candidates`.
Step Search::takeWholeFile(std::vector<Candidate>& candidates, const FirstRecordScan::End& end) {
    if (end.size != request_.fileSize) return Step::Changed;
    Step step = Step::Open;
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
        const LayoutVerdict verdict =
            foldRanges(candidate.stated, request_.type, std::span(&result, 1), request_.tag, end.size);
        if (take(candidate, verdict) == Step::Changed) step = Step::Changed;
        return true;
    };
    std::erase_if(candidates, told);
    if (step == Step::Open && decided()) return Step::Ended;
    return step;
}

// Fits of one image size under a byte sum may still hold different images (sections moved
// about keep every value): those are told apart by a CRC-32 of their images, in one more pass.
Result<Step> Search::fingerprintFits() {
    if (!rules_.imagesFingerprinted) return Step::Open;
    std::vector<std::size_t> shared;
    for (std::size_t i = 0; i < fits_.size(); ++i) {
        const auto same = [&](const Fit& other) { return other.found.imageSize == fits_[i].found.imageSize; };
        if (std::count_if(fits_.begin(), fits_.end(), same) > 1) shared.push_back(i);
    }
    if (shared.empty()) return Step::Open;
    std::vector<PassLayout> layouts;
    for (const std::size_t i : shared) layouts.push_back({fits_[i].stated, true, {}});
    const Result<Verdicts> pass = checkLayouts(source_, request_.type, layouts, request_.tag, request_.fileSize, slicing_);
    if (!pass.ok()) return pass.failure();
    for (std::size_t k = 0; k < shared.size(); ++k) {
        if ((*pass)[k].fileChanged || !(*pass)[k].fits) return Step::Changed;
        fits_[shared[k]].image = (*pass)[k].imageCrc;
    }
    return Step::Open;
}

bool Search::decided() const { return rules_.firstFitEnds && !fits_.empty(); }

// The outcome a step that ended the search leaves, or, where none ended it, what was found.
Result<SearchOutcome> Search::conclude(const Result<Step>& step) {
    if (!step.ok()) return step.failure();
    SearchOutcome outcome;
    if (*step == Step::Changed) {
        outcome.verdict = Verdict::Changed;
        return outcome;
    }
    // A verdict would rest on layouts left unchecked.
    if (*step == Step::TooMany) {
        outcome.verdict = Verdict::TooMany;
        return outcome;
    }
    return decide();
}

Result<SearchOutcome> Search::decide() {
    if (fits_.empty()) return failed();
    if (const Result<Step> fingerprinted = fingerprintFits(); ends(fingerprinted)) return conclude(fingerprinted);
    Decision decision = decideAmong(fits_, rules_.likeliestImageAnswers);
    SearchOutcome outcome;
    outcome.layouts = std::move(decision.layouts);
    outcome.verdict = decision.ambiguous ? Verdict::Ambiguous : Verdict::Fits;
    // The image went out with a layout that is not the answer.
    outcome.imageSent = imageSent_ && outcome.verdict == Verdict::Fits;
    return outcome;
}

void Search::keepClosest(const StatedLayout& stated, const LayoutVerdict& verdict) {
    const auto at = std::find_if(closest_.begin(), closest_.end(),
                                 [&](const Failed& f) { return f.matched < verdict.matched; });
    closest_.insert(at, Failed{stated, verdict.orders, *verdict.problem, verdict.matched});
    if (closest_.size() > closestKept) closest_.pop_back();
}

Result<SearchOutcome> Search::failed() {
    SearchOutcome outcome;
    outcome.verdict = Verdict::Failed;
    if (closest_.empty()) {
        outcome.problem = Problem{Problem::Kind::NoLayout, std::nullopt, 0, "", ""};
        return outcome;
    }
    if (Status diagnosed = diagnoseEnd(); !diagnosed.ok()) return std::move(diagnosed).failure();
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
Status Search::diagnoseEnd() {
    std::vector<PassLayout> layouts;
    const std::vector<SizeVariant> variants = sizeVariants(layouts);
    if (layouts.empty()) return {};
    const Result<Verdicts> passed = checkLayouts(source_, request_.type, layouts, request_.tag, request_.fileSize);
    if (!passed.ok()) return passed.failure();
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
    return {};
}

Result<Step> Search::wholeFileFromValues(std::vector<Candidate>& candidates, std::uint64_t zoneEnd) {
    const Result<FirstRecordScan> values = scan(1, zoneEnd, false, false);
    if (const Result<Step> step = stepOf(values); ends(step)) return step;
    if (!values->end) return Step::Open;
    return takeWholeFile(candidates, *values->end);
}

// A scan after `before` reads on from where it stopped, not again from the file's start.
Result<FirstRecordScan> Search::scan(std::uint64_t from, std::uint64_t to, bool marked, bool unmarked,
                                     const FirstRecordScan* before) {
    const ScanRequest scanned{from, to, marked, unmarked, rules_.zeroRunsCounted && unmarked,
                              before ? before->reached : std::nullopt};
    return scanFirstRecords(source_, request_.type, scanned, slicing_.slices);
}

// The records without marks whose first record lies in [from, to], checked.
Result<Step> Search::scanAndCheck(std::uint64_t from, std::uint64_t to, bool marked, bool unmarked,
                                  const FirstRecordScan* before) {
    const Result<FirstRecordScan> found = scan(from, to, marked, unmarked, before);
    if (const Result<Step> step = stepOf(found); ends(step)) return step;
    std::vector<Candidate> more;
    addFirstRecords(more, *found);
    return check(more, false);
}

Result<Step> Search::fitsNear(const FirstRecordScan* head, std::uint64_t unmarkedEnd) {
    const bool marked = allows(request_.marks, true);
    const bool unmarked = allows(request_.marks, false);
    const std::uint64_t end = nearEnd(unmarkedEnd);
    std::vector<Candidate> candidates;
    if (head) addFirstRecords(candidates, *head);
    if (marked) {
        const Result<FirstRecordScan> marks = scan(unmarked ? unmarkedEnd + 1 : 1, end, true, false, head);
        if (const Result<Step> step = stepOf(marks); ends(step)) return step;
        addFirstRecords(candidates, *marks);
    }
    if (const Result<Step> step = check(candidates, false); ends(step)) return step;
    // The first window of records without marks past the head, as the search would scan it.
    if (unmarked && unmarkedEnd > 0) return scanAndCheck(unmarkedEnd + 1, end, false, true, head);
    return Step::Open;
}

// Further out, in windows four times as far each time: the first layout that fits there ends
// the search, and a section's first record lies at its size.
Result<Step> Search::checkWindows(std::uint64_t from, std::uint64_t zoneEnd) {
    while (from <= zoneEnd) {
        const std::uint64_t to = std::min(zoneEnd, nextWindowEnd(from));
        if (const Result<Step> step = scanAndCheck(from, to, false, true); ends(step)) return step;
        from = to + 1;
    }
    return Step::Open;
}

Result<SearchOutcome> Search::run() {
    if (request_.section && *request_.section > 0) return conclude(check(givenSectionCandidates(request_), true));
    std::vector<Candidate> candidates = wholeFileCandidates(request_);
    if (request_.section) return conclude(check(candidates, true));
    const bool marked = allows(request_.marks, true);
    const bool unmarked = allows(request_.marks, false);
    const std::uint64_t zoneEnd = std::min(request_.fileSize, record::largestSection);
    const std::uint64_t unmarkedEnd = std::min(zoneEnd, rules_.unmarkedHead);
    std::optional<FirstRecordScan::End> end;
    if (marked || unmarked) {
        // Where a fit proves itself, the layouts whose first record lies near the start go first,
        // found from a short head (and, in a longer file, then from the head): a file of short
        // sections is read once, and scanned only at its start. Tried as below.
        if (rules_.firstFitEnds && zoneEnd > nearEnd(shortHead)) {
            std::optional<FirstRecordScan> start;
            if (unmarked) {
                Result<FirstRecordScan> scanned = scan(1, shortHead, marked, true);
                if (const Result<Step> step = stepOf(scanned); ends(step)) return conclude(step);
                start = std::move(*scanned);
            }
            Search near(source_, request_, slicing_);
            const Result<Step> step = near.fitsNear(start ? &*start : nullptr, shortHead);
            if (ends(step)) return near.conclude(step);
        }
        // The whole file's layouts, which the search below tells from the values where its scans
        // end before it checks any record, are told from those values alone, one read with no
        // scan for records: one that fits ends the search. That comes next here, or in a longer
        // file after the layouts found from the head, which went before them.
        const bool nearFromHead = zoneEnd > nearEnd(unmarkedEnd);
        if (rules_.firstFitEnds && !nearFromHead) {
            if (const Result<Step> step = wholeFileFromValues(candidates, zoneEnd); ends(step)) return conclude(step);
        }
        std::optional<FirstRecordScan> head;
        if (unmarked && unmarkedEnd > 0) {
            Result<FirstRecordScan> scanned = scan(1, unmarkedEnd, marked, true);
            if (const Result<Step> step = stepOf(scanned); ends(step)) return conclude(step);
            head = std::move(*scanned);
        }
        // With a head shorter than the zone (where a fit proves itself), the layouts whose first
        // record lies near the start go first: one that fits is what the whole search would
        // find, unless another layout happened to fit as well (a 1-in-2^32 chance). Tried by a
        // search of their own, which has found nothing yet as this one has not: if nothing fits
        // there, this search goes on as if it had not been tried, and reports the same.
        if (nearFromHead) {
            Search near(source_, request_, slicing_);
            const Result<Step> step = near.fitsNear(head ? &*head : nullptr, unmarkedEnd);
            if (ends(step)) return near.conclude(step);
            if (const Result<Step> whole = wholeFileFromValues(candidates, zoneEnd); ends(whole)) return conclude(whole);
        }
        if (head) {
            addFirstRecords(candidates, *head);
            end = head->end;
        }
        if (marked && zoneEnd > (unmarked ? unmarkedEnd : 0)) {
            const Result<FirstRecordScan> marks =
                scan(unmarked ? unmarkedEnd + 1 : 1, zoneEnd, true, false, head ? &*head : nullptr);
            if (const Result<Step> step = stepOf(marks); ends(step)) return conclude(step);
            addFirstRecords(candidates, *marks);
            if (marks->end) end = marks->end;
        }
    }
    if (end) {
        if (const Step step = takeWholeFile(candidates, *end); step != Step::Open) return conclude(step);
    }
    if (const Result<Step> step = check(candidates, false); ends(step)) return conclude(step);
    if (unmarked) {
        if (const Result<Step> step = checkWindows(unmarkedEnd + 1, zoneEnd); ends(step)) return conclude(step);
    }
    // Nothing fits: records with a mark whose value is wrong can still say what is wrong.
    if (fits_.empty()) return conclude(check(weak_, false));
    return decide();
}

}  // namespace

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

Result<SearchOutcome> searchLayout(const ByteSource& source, const SearchRequest& request, Slicing slicing) {
    return Search(source, request, slicing).run();
}

}  // namespace lorvantele::check

#include "check/layout_search.h"

#include <algorithm>
#include <memory>

#include "check/file_pass.h"
#include "check/layout_verifier.h"
#include "check/record_scan.h"

namespace lorvantele::check {
namespace {

using record::ByteOrder;
using record::RecordLayout;
using Verdict = SearchOutcome::Verdict;

// First records are looked for in this much of the file before anything else is read.
constexpr std::uint64_t headBytes = std::uint64_t{1} << 20;
// Candidates checked side by side in one pass; each one costs a checksum of the bytes it covers.
constexpr std::size_t batchSize = 32;
// Diagnosing a file that fits no layout: how many bytes too many or too few are looked for.
constexpr std::uint64_t largestShift = 8;

struct Candidate {
    UpgradeLayout layout;
    OrderSet orders = eitherOrder;
    std::uint64_t imageSize = 0;
};

// A layout that failed, and how far it held: the check values that matched before its problem.
struct Failed {
    Candidate candidate;
    Problem problem;
    std::uint64_t matched = 0;
};

// The failures that held longest are kept to say what is wrong with a file that fits nothing.
constexpr std::size_t closestKept = 4;

OrderSet allowedOrders(const SearchRequest& request) {
    if (!request.order) return eitherOrder;
    return *request.order == ByteOrder::Little ? littleOrder : bigOrder;
}

std::vector<bool> allowed(const std::optional<bool>& given) {
    if (given) return {*given};
    return {true, false};
}

// The image size `layout` puts in a file of `fileSize` bytes, if any.
std::optional<std::uint64_t> imageSizeIn(std::uint64_t fileSize, const UpgradeLayout& layout) {
    const std::uint64_t whole = layout.wholeValue ? 4 : 0;
    if (fileSize < whole) return std::nullopt;
    return record::imageSizeFor(fileSize - whole, layout.records);
}

// A given layout is checked even where the size fits no image of it: the records that are
// whole are read as its image and the rest is reported.
std::uint64_t imageSizeOrWholeRecords(std::uint64_t fileSize, const UpgradeLayout& layout) {
    if (const auto size = imageSizeIn(fileSize, layout)) return *size;
    const std::uint64_t whole = layout.wholeValue ? 4 : 0;
    const std::uint64_t recorded = fileSize > whole ? fileSize - whole : 0;
    const std::uint64_t record = layout.records.sectionSize + record::trailerSize(layout.records);
    return recorded / record * layout.records.sectionSize;
}

FoundLayout found(const LayoutVerifier& verifier) {
    UpgradeLayout layout = verifier.layout();
    layout.records.order = firstOrder(verifier.orders());
    return FoundLayout{layout, verifier.imageSize(), verifier.sectionCount(), verifier.wholeValue()};
}

LayoutVerifier makeVerifier(const Candidate& candidate, const SearchRequest& request) {
    LayoutVerifier verifier(candidate.layout, candidate.orders, request.type, candidate.imageSize, request.tag);
    if (request.type != checksum::ChecksumType::Crc32) verifier.fingerprintImage();
    return verifier;
}

// Candidate layouts in groups, in the order they are tried.
class CandidateList {
public:
    explicit CandidateList(const SearchRequest& request) : request_(request) {}

    // Records found at the start of the file, as candidates of each whole value allowed.
    void addFirstRecords(const std::vector<FirstRecord>& records, std::vector<Candidate>& markedWhole,
                         std::vector<Candidate>& markedBare, std::vector<Candidate>& unmarked,
                         std::vector<Candidate>& weak) {
        for (const FirstRecord& record : records) {
            const OrderSet orders = record.valueOrders & allowedOrders(request_);
            for (const bool whole : allowed(request_.wholeValue)) {
                const UpgradeLayout layout{RecordLayout{record.dataSize, record.marks, ByteOrder::Little}, whole};
                // A size that fits no image of this layout still gets its records checked, so a
                // file with bytes added is told from one of another layout.
                const auto size = std::optional(imageSizeOrWholeRecords(request_.fileSize, layout));
                // The first record's data are min(section, image) bytes.
                if (*size < record.dataSize) continue;
                if (record.marks && orders == 0) {
                    if (weak.size() < 4) weak.push_back({layout, allowedOrders(request_), *size});
                    continue;
                }
                if (orders == 0) continue;
                // One section without marks or whole value is the whole file with its whole value.
                if (!record.marks && !whole && *size == record.dataSize) continue;
                auto& group = record.marks ? (whole ? markedWhole : markedBare) : unmarked;
                group.push_back({layout, orders, *size});
            }
        }
    }

private:
    const SearchRequest& request_;
};

class Search {
public:
    Search(const std::string& path, const SearchRequest& request) : path_(path), request_(request) {}

    SearchOutcome run();

private:
    // Checks `group` in batches; false when the search is decided.
    bool tryGroup(const std::vector<Candidate>& group);
    SearchOutcome decide();
    SearchOutcome failed();
    void keepClosest(const Candidate& candidate, const LayoutVerifier& verifier);
    void diagnoseEnd();
    bool twoImagesFit() const;

    const std::string& path_;
    const SearchRequest& request_;
    std::vector<FoundLayout> fits_;
    std::vector<std::uint32_t> fitImages_;  // fingerprint per fit
    std::vector<Failed> closest_;  // the longest-holding first
    std::optional<Failure> failure_;
    bool truncated_ = false;
    bool imageSent_ = false;
};

bool Search::tryGroup(const std::vector<Candidate>& group) {
    const bool byteSums = request_.type != checksum::ChecksumType::Crc32;
    for (std::size_t start = 0; start < group.size(); start += batchSize) {
        std::vector<LayoutVerifier> verifiers;
        for (std::size_t i = start; i < std::min(group.size(), start + batchSize); ++i) {
            verifiers.push_back(makeVerifier(group[i], request_));
        }
        if (request_.sink && group.size() == 1) {
            verifiers.front().sendImageTo(request_.sink);
            imageSent_ = true;
        }
        std::vector<LayoutVerifier*> pointers;
        for (LayoutVerifier& verifier : verifiers) pointers.push_back(&verifier);
        if (auto failure = runPass(path_, pointers)) {
            failure_ = failure;
            return false;
        }
        for (std::size_t i = 0; i < verifiers.size(); ++i) {
            const LayoutVerifier& verifier = verifiers[i];
            if (verifier.fits()) {
                fits_.push_back(found(verifier));
                fitImages_.push_back(verifier.imageFingerprint());
                continue;
            }
            if (verifier.stopped()) return false;  // the sink stopped it; the caller says why
            if (verifier.problem()) keepClosest(group[start + i], verifier);
        }
        if (!byteSums && !fits_.empty()) return false;
        if (byteSums && twoImagesFit()) return false;
    }
    return true;
}

// Whether fits of two different images are known.
bool Search::twoImagesFit() const {
    for (std::size_t i = 1; i < fits_.size(); ++i) {
        if (fits_[i].imageSize != fits_[0].imageSize || fitImages_[i] != fitImages_[0]) return true;
    }
    return false;
}

SearchOutcome Search::decide() {
    SearchOutcome outcome;
    outcome.imageSent = imageSent_;
    if (failure_) {
        outcome.verdict = Verdict::Unreadable;
        outcome.failure = failure_;
        return outcome;
    }
    if (fits_.empty()) return failed();
    // Under crc32 the first fit is the answer; a later one of another image is a coincidence.
    if (request_.type == checksum::ChecksumType::Crc32) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < fits_.size(); ++i) {
            if (fits_[i].imageSize != fits_[0].imageSize || fitImages_[i] != fitImages_[0]) continue;
            fits_[kept] = fits_[i];
            fitImages_[kept++] = fitImages_[i];
        }
        fits_.resize(kept);
    }
    // Per image, the layout a builder command makes with the fewest options; the first found
    // (the likelier) where that ties.
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < fits_.size(); ++i) {
        const auto same = std::find_if(chosen.begin(), chosen.end(), [&](std::size_t j) {
            return fits_[j].imageSize == fits_[i].imageSize && fitImages_[j] == fitImages_[i];
        });
        if (same == chosen.end()) {
            chosen.push_back(i);
        } else if (optionCount(builderOptions(fits_[i])) < optionCount(builderOptions(fits_[*same]))) {
            *same = i;
        }
    }
    // Where many fit, the likeliest few make the point.
    constexpr std::size_t listed = 3;
    for (const std::size_t i : chosen) {
        if (outcome.layouts.size() < listed) outcome.layouts.push_back(fits_[i]);
    }
    outcome.verdict = outcome.layouts.size() == 1 ? Verdict::Fits : Verdict::Ambiguous;
    if (outcome.verdict == Verdict::Fits && truncated_ && request_.type != checksum::ChecksumType::Crc32) {
        outcome.verdict = Verdict::TooMany;
    }
    return outcome;
}

void Search::keepClosest(const Candidate& candidate, const LayoutVerifier& verifier) {
    const auto at = std::find_if(closest_.begin(), closest_.end(),
                                 [&](const Failed& f) { return f.matched < verifier.matchedValues(); });
    closest_.insert(at, Failed{candidate, *verifier.problem(), verifier.matchedValues()});
    if (closest_.size() > closestKept) closest_.pop_back();
}

SearchOutcome Search::failed() {
    SearchOutcome outcome;
    outcome.verdict = truncated_ && request_.type != checksum::ChecksumType::Crc32 ? Verdict::TooMany : Verdict::Failed;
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
    UpgradeLayout layout = closest.candidate.layout;
    layout.records.order = firstOrder(closest.candidate.orders);
    outcome.layouts.push_back(FoundLayout{layout, closest.candidate.imageSize,
                                          record::sectionCount(closest.candidate.imageSize, layout.records), 0});
    outcome.problem = closest.problem;
    if (outcome.problem->kind == Problem::Kind::ExtraBytes) {
        outcome.problem->expected = std::to_string(outcome.problem->offset) + " bytes";
        outcome.problem->found = std::to_string(request_.fileSize) + " bytes";
    }
    return outcome;
}

// A file cut short or with bytes added fails at its end, or all through when its size moves
// every section; the same layouts over a file a few bytes longer or shorter tell which. A
// layout that explains the size takes the place of the failures it explains better.
void Search::diagnoseEnd() {
    struct Variant {
        std::size_t failed;
        std::uint64_t size;
    };
    std::vector<LayoutVerifier> verifiers;
    std::vector<Variant> variants;
    for (std::size_t f = 0; f < closest_.size(); ++f) {
        const Candidate& candidate = closest_[f].candidate;
        for (std::uint64_t shift = 1; shift <= largestShift; ++shift) {
            std::vector<std::uint64_t> shifted{request_.fileSize + shift};
            if (shift <= request_.fileSize) shifted.push_back(request_.fileSize - shift);
            for (const std::uint64_t size : shifted) {
                const auto imageSize = imageSizeIn(size, candidate.layout);
                if (!imageSize) continue;
                verifiers.emplace_back(candidate.layout, candidate.orders, request_.type, *imageSize, request_.tag);
                variants.push_back({f, size});
            }
        }
    }
    std::vector<LayoutVerifier*> pointers;
    for (LayoutVerifier& verifier : verifiers) pointers.push_back(&verifier);
    if (auto failure = runPass(path_, pointers)) {
        failure_ = failure;
        return;
    }
    // A matching part of a trailer counts as much as a whole value.
    for (std::size_t i = 0; i < verifiers.size(); ++i) {
        const auto& problem = verifiers[i].problem();
        const bool longer = variants[i].size > request_.fileSize;
        if (!problem || problem->kind != (longer ? Problem::Kind::CutShort : Problem::Kind::ExtraBytes)) continue;
        // Cut where a trailer would start, the file says nothing of what is missing.
        if (longer && !verifiers[i].endedInsideTrailer()) continue;
        Failed& failed = closest_[variants[i].failed];
        const std::uint64_t matched = verifiers[i].matchedValues() + (longer ? 1 : 0);
        if (matched <= failed.matched || failed.problem.kind == Problem::Kind::CutShort ||
            failed.problem.kind == Problem::Kind::ExtraBytes) {
            continue;
        }
        failed.problem = *problem;
        failed.problem.expected = std::to_string(variants[i].size) + " bytes";
        failed.problem.found = std::to_string(request_.fileSize) + " bytes";
        failed.matched = matched;
        failed.candidate.imageSize = verifiers[i].imageSize();
    }
    std::stable_sort(closest_.begin(), closest_.end(),
                     [](const Failed& a, const Failed& b) { return a.matched > b.matched; });
}

SearchOutcome Search::run() {
    CandidateList list(request_);
    const OrderSet orders = allowedOrders(request_);
    const auto marks = allowed(request_.marks);
    const auto wholes = allowed(request_.wholeValue);

    // A section size given: only the options left open are tried.
    if (request_.section && *request_.section > 0) {
        std::vector<Candidate> group;
        for (const bool mark : marks) {
            for (const bool whole : wholes) {
                const UpgradeLayout layout{RecordLayout{record::sectionSizeFor(*request_.section), mark, ByteOrder::Little},
                                           whole};
                group.push_back({layout, orders, imageSizeOrWholeRecords(request_.fileSize, layout)});
            }
        }
        tryGroup(group);
        return decide();
    }

    std::vector<Candidate> wholeFile, wholeFileBare;
    const bool wholeFileOnly = request_.section.has_value();
    if (std::find(wholes.begin(), wholes.end(), true) != wholes.end()) {
        const UpgradeLayout layout{RecordLayout{}, true};
        wholeFile.push_back({layout, orders, imageSizeOrWholeRecords(request_.fileSize, layout)});
    }
    // Without a tag, a whole file without whole value fits any file: it is tried only when asked for.
    if (std::find(wholes.begin(), wholes.end(), false) != wholes.end() &&
        (!request_.tag.empty() || (wholeFileOnly && request_.wholeValue))) {
        wholeFileBare.push_back({UpgradeLayout{RecordLayout{}, false}, orders, request_.fileSize});
    }
    if (wholeFileOnly) {
        if (tryGroup(wholeFile)) tryGroup(wholeFileBare);
        return decide();
    }

    const bool anyMarks = std::find(marks.begin(), marks.end(), true) != marks.end();
    const bool anyBare = std::find(marks.begin(), marks.end(), false) != marks.end();
    const std::uint64_t zoneEnd = std::min(request_.fileSize, record::largestSection);
    const std::uint64_t headEnd = std::min(zoneEnd, headBytes);
    std::vector<Candidate> markedWhole, markedBare, unmarked, weak;
    const FirstRecordScan head =
        scanFirstRecords(path_, request_.type, ScanRequest{1, headEnd, anyMarks, anyBare, 4096});
    if (head.failure) {
        failure_ = head.failure;
        return decide();
    }
    truncated_ = head.truncated;
    list.addFirstRecords(head.records, markedWhole, markedBare, unmarked, weak);

    for (const auto* group : {&markedWhole, &wholeFile, &markedBare, &unmarked, &wholeFileBare}) {
        if (!tryGroup(*group)) return decide();
    }
    // Sections larger than the head: marks are quick to find, bare records take a value per
    // offset. Under crc32 a first record that checked in the head already tells the layout.
    const bool headTold = !markedWhole.empty() || !markedBare.empty() || !unmarked.empty();
    if (zoneEnd > headEnd && !(headTold && request_.type == checksum::ChecksumType::Crc32)) {
        for (const bool bare : {false, true}) {
            if ((bare && !anyBare) || (!bare && !anyMarks)) continue;
            const FirstRecordScan zone =
                scanFirstRecords(path_, request_.type, ScanRequest{headEnd + 1, zoneEnd, !bare, bare, 4096});
            if (zone.failure) {
                failure_ = zone.failure;
                return decide();
            }
            truncated_ = truncated_ || zone.truncated;
            std::vector<Candidate> whole, noWhole, plain;
            list.addFirstRecords(zone.records, whole, noWhole, plain, weak);
            for (const auto* group : {&whole, &noWhole, &plain}) {
                if (!tryGroup(*group)) return decide();
            }
        }
    }
    // Nothing fits: records with a mark whose value is wrong can still say what is wrong.
    if (fits_.empty()) tryGroup(weak);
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

SearchOutcome searchLayout(const std::string& path, const SearchRequest& request) {
    return Search(path, request).run();
}

}  // namespace lorvantele::check

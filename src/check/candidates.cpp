#include "check/candidates.h"

#include <algorithm>
#include <bit>

namespace lorvantele::check {
namespace {

using record::ByteOrder;
using record::RecordLayout;

// Where the candidates of a phase come from.
enum class Source { FirstRecords, WholeFile };

// The candidate phases, in the order a file is likelier to have them; a fit of an earlier one
// is preferred where fits tie.
struct CandidatePhase {
    Source source;
    bool marks;
    bool wholeValue;
};

constexpr CandidatePhase phases[] = {
    {Source::FirstRecords, true, true},
    {Source::WholeFile, false, true},
    {Source::FirstRecords, true, false},
    {Source::FirstRecords, false, true},
    {Source::FirstRecords, false, false},
    {Source::WholeFile, false, false},  // fits any file: only against a tag
};

bool allows(const std::optional<bool>& given, bool value) { return !given || *given == value; }

// A layout is checked even where the size fits no image of it: the records that are whole are
// read as its image and the rest is reported.
std::uint64_t imageSizeOrWholeRecords(std::uint64_t fileSize, const UpgradeLayout& layout) {
    if (const auto size = imageSizeIn(fileSize, layout)) return *size;
    const std::uint64_t whole = layout.wholeValue ? 4 : 0;
    const std::uint64_t recorded = fileSize > whole ? fileSize - whole : 0;
    const std::uint64_t record = layout.records.sectionSize + record::trailerSize(layout.records);
    return recorded / record * layout.records.sectionSize;
}

void addCandidate(std::vector<Candidate>& to, const SearchRequest& request, const UpgradeLayout& layout,
                  OrderSet orders, std::size_t phase) {
    orders &= allowedOrders(request);
    if (orders == 0) return;
    const std::uint64_t size = imageSizeOrWholeRecords(request.fileSize, layout);
    to.push_back({StatedLayout{layout, orders, size}, phase});
}

}  // namespace

OrderSet allowedOrders(const SearchRequest& request) {
    if (!request.order) return eitherOrder;
    return orderBit(*request.order);
}

// The image size `layout` puts in a file of `fileSize` bytes, if any.
std::optional<std::uint64_t> imageSizeIn(std::uint64_t fileSize, const UpgradeLayout& layout) {
    const std::uint64_t whole = layout.wholeValue ? 4 : 0;
    if (fileSize < whole) return std::nullopt;
    return record::imageSizeFor(fileSize - whole, layout.records);
}

namespace {

// Zeros after a prefix value of zero: every section size whose first record ends its data in
// [first, last] fits as far as the zeros reach, which is `last` + 4.
struct Run {
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t zerosEnd() const { return last + 4; }
    // The smallest record (data and value) that starts in the run.
    std::uint64_t smallestRecord() const { return std::max<std::uint64_t>(first, 1) + 4; }
};

std::vector<Run> runsOf(const FirstRecordScan& scan) {
    std::vector<Run> runs;
    if (scan.zeroPrefix >= 5) runs.push_back({1, scan.zeroPrefix - 4});
    for (const ZeroRun& run : scan.zeroRuns) runs.push_back({run.first, run.last});
    return runs;
}

// The largest root whose square is at most `n`, by Newton's steps down from above it: in
// integers, so that the checker needs no maths library at start.
std::uint64_t integerRoot(std::uint64_t n) {
    if (n < 2) return n;
    std::uint64_t root = std::uint64_t{1} << ((std::bit_width(n) + 1) / 2);
    for (;;) {
        const std::uint64_t next = (root + n / root) / 2;
        if (next >= root) return root;
        root = next;
    }
}

// The record sizes in [smallest, largest] that divide `recordEnd` at least twice.
std::vector<std::uint64_t> recordsDividing(std::uint64_t recordEnd, std::uint64_t smallest, std::uint64_t largest) {
    std::vector<std::uint64_t> sizes;
    largest = std::min({largest, recordEnd / 2, record::largestSection + 4});
    if (smallest == 0 || smallest > largest) return sizes;
    const auto keep = [&](std::uint64_t size) {
        if (size >= smallest && size <= largest && recordEnd / size >= 2) sizes.push_back(size);
    };
    // Record counts from the largest size's to the smallest's, or, where those are more, every
    // divisor pair: a record that checks just past long zeros leaves a wide span of sizes.
    const std::uint64_t fewest = recordEnd / largest;
    const std::uint64_t most = recordEnd / smallest;
    const std::uint64_t root = integerRoot(recordEnd);
    if (most - fewest > 2 * root) {
        for (std::uint64_t d = 1; d <= root; ++d) {
            if (recordEnd % d != 0) continue;
            keep(d);
            if (d * d != recordEnd) keep(recordEnd / d);
        }
        return sizes;
    }
    for (std::uint64_t k = fewest; k <= most; ++k) {
        if (recordEnd % k == 0) keep(recordEnd / k);
    }
    return sizes;
}

// The record sizes (data and value) of sections whose records tile `run` up to the record that
// reaches past its zeros, where that record ends at `recordEnd`, a whole multiple of them.
std::vector<std::uint64_t> recordsEndingAt(const Run& run, std::uint64_t recordEnd) {
    const std::uint64_t end = run.zerosEnd();
    if (recordEnd <= end) return {};
    return recordsDividing(recordEnd, std::max(run.smallestRecord(), recordEnd - end), end);
}

// The same where the record reaching past `run` ends in a later run's zeros, which it checks
// there (its data sum to zero and its value is zeros), and the record ending at `recordEnd`
// starts in `later`: a sum that wraps to zero between runs hides the records in between.
std::vector<std::uint64_t> recordsThrough(const Run& run, const Run& later, std::uint64_t recordEnd) {
    if (recordEnd <= later.zerosEnd() || later.first <= run.zerosEnd()) return {};
    const std::uint64_t smallest = std::max(run.smallestRecord(), recordEnd - later.zerosEnd());
    return recordsDividing(recordEnd, smallest, std::min(run.zerosEnd(), recordEnd - later.first));
}

// Where the records of `run` go on to the last record, which ends at `recordsEnd` (short or full,
// starting in the zeros): record sizes, one for each count of records (each count an image of
// its own), the first `most` counts.
std::vector<std::uint64_t> recordsUpToLast(const Run& run, std::uint64_t recordsEnd, std::size_t most) {
    std::vector<std::uint64_t> sizes;
    const std::uint64_t end = run.zerosEnd();
    const std::uint64_t smallest = std::max<std::uint64_t>(run.smallestRecord(), 5);
    if (recordsEnd < smallest + 5) return sizes;
    // n records: n - 1 of size L before the last, which starts in the zeros and holds data.
    for (std::uint64_t before = 1; before * smallest <= std::min(end, recordsEnd - 5) && sizes.size() < most; ++before) {
        const std::uint64_t low = std::max(smallest, (recordsEnd + before) / (before + 1));
        const std::uint64_t high =
            std::min({(recordsEnd - 5) / before, end / before, run.last + 4, record::largestSection + 4});
        if (low <= high) sizes.push_back(high);
        // Past this count the records before the last no longer reach the data.
        if (recordsEnd > end && before > recordsEnd / (recordsEnd - end) + 1) break;
    }
    return sizes;
}

// The value orders of a record without marks whose data end at `dataSize`, if one was found.
std::optional<OrderSet> unmarkedAt(const FirstRecordScan& scan, std::uint64_t dataSize) {
    const auto at = std::lower_bound(scan.records.begin(), scan.records.end(), dataSize,
                                     [](const FirstRecord& r, std::uint64_t size) { return r.dataSize < size; });
    for (auto it = at; it != scan.records.end() && it->dataSize == dataSize; ++it) {
        if (!it->marks) return it->valueOrders;
    }
    for (const ZeroRun& run : scan.zeroRuns) {
        if (run.first <= dataSize && dataSize <= run.last) return eitherOrder;
    }
    if (scan.zeroPrefix >= 4 && dataSize >= 1 && dataSize + 4 <= scan.zeroPrefix) return eitherOrder;
    return std::nullopt;
}

// Images of one section size each stand for the others that give the same image.
constexpr std::size_t lastRecordImagesListed = 3;

}  // namespace

// Records found at the start of the file, as candidates of the phases that take them. Under a
// byte sum every section size whose records lie in a run of zeros after a prefix value of zero
// fits there; the record of each that reaches past them decides: a full one ends where a first
// record checks (its data are zeros and the bytes after, whose sum is the prefix sum there), and
// the last one may be short and ends at the file's end.
FirstRecordCandidates firstRecordCandidates(const SearchRequest& request, const FirstRecordScan& scan) {
    FirstRecordCandidates found;
    std::vector<Candidate>& to = found.layouts;
    const auto add = [&](std::uint64_t dataSize, bool marks, OrderSet orders) {
        for (std::size_t phase = 0; phase < std::size(phases); ++phase) {
            const CandidatePhase& p = phases[phase];
            if (p.source != Source::FirstRecords || p.marks != marks || !allows(request.wholeValue, p.wholeValue)) {
                continue;
            }
            const UpgradeLayout layout{RecordLayout{dataSize, marks, ByteOrder::Little}, p.wholeValue};
            const std::uint64_t size = imageSizeOrWholeRecords(request.fileSize, layout);
            if (size < dataSize) continue;
            // One section without marks or whole value is the whole file with its whole value,
            // where that is open.
            if (!marks && !p.wholeValue && size == dataSize && allows(request.wholeValue, true)) continue;
            if (marks && orders == 0) {
                if (found.weak.size() < weakKept) found.weak.push_back({StatedLayout{layout, allowedOrders(request), size}, phase});
                continue;
            }
            addCandidate(to, request, layout, orders, phase);
        }
    };
    const std::vector<Run> runs = runsOf(scan);
    for (const FirstRecord& record : scan.records) {
        add(record.dataSize, record.marks, record.valueOrders);
        if (record.marks) continue;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            for (const std::uint64_t size : recordsEndingAt(runs[i], record.dataSize + 4)) {
                add(size - 4, false, record.valueOrders);
            }
            for (std::size_t j = i + 1; j < runs.size(); ++j) {
                for (const std::uint64_t size : recordsThrough(runs[i], runs[j], record.dataSize + 4)) {
                    add(size - 4, false, record.valueOrders);
                }
            }
        }
    }
    // The last record ends at the file's end, or 4 bytes before it with a whole value.
    for (const bool wholeValue : {false, true}) {
        if (!allows(request.wholeValue, wholeValue) || request.fileSize < (wholeValue ? 9u : 5u)) continue;
        const std::uint64_t recordsEnd = request.fileSize - (wholeValue ? 4 : 0);
        // A scan that stopped short of the file's end cannot say: the passes will.
        const std::optional<OrderSet> orders = scan.end ? unmarkedAt(scan, recordsEnd - 4) : eitherOrder;
        if (!orders) continue;
        for (const Run& run : runs) {
            for (const std::uint64_t size : recordsUpToLast(run, recordsEnd, lastRecordImagesListed)) {
                add(size - 4, false, *orders);
            }
        }
    }
    return found;
}

std::vector<Candidate> wholeFileCandidates(const SearchRequest& request) {
    std::vector<Candidate> to;
    for (std::size_t phase = 0; phase < std::size(phases); ++phase) {
        const CandidatePhase& p = phases[phase];
        if (p.source != Source::WholeFile || !allows(request.wholeValue, p.wholeValue)) continue;
        // Without a tag, a whole file without whole value fits any file: only when asked for.
        if (!p.wholeValue && request.tag.empty() && !(request.section && request.wholeValue)) continue;
        addCandidate(to, request, UpgradeLayout{RecordLayout{}, p.wholeValue}, eitherOrder, phase);
    }
    return to;
}

// A section size given: only the options left open are tried.
std::vector<Candidate> givenSectionCandidates(const SearchRequest& request) {
    std::vector<Candidate> candidates;
    for (std::size_t phase = 0; phase < std::size(phases); ++phase) {
        const CandidatePhase& p = phases[phase];
        if (p.source != Source::FirstRecords || !allows(request.marks, p.marks) ||
            !allows(request.wholeValue, p.wholeValue)) {
            continue;
        }
        const RecordLayout records{record::sectionSizeFor(*request.section), p.marks, ByteOrder::Little};
        addCandidate(candidates, request, UpgradeLayout{records, p.wholeValue}, allowedOrders(request), phase);
    }
    return candidates;
}

}  // namespace lorvantele::check

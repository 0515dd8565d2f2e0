#include "check/candidates.h"

namespace lorvantele::check {
namespace {

using record::ByteOrder;
using record::RecordLayout;

// With nothing but zeros to go by, this many section sizes stand for all the others.
constexpr std::uint64_t zeroSectionsListed = 4;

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

// Every divisor of `n` (n > 0), in no particular order.
std::vector<std::uint64_t> divisorsOf(std::uint64_t n) {
    std::vector<std::uint64_t> divisors;
    for (std::uint64_t d = 1; d * d <= n; ++d) {
        if (n % d != 0) continue;
        divisors.push_back(d);
        if (d * d != n) divisors.push_back(n / d);
    }
    return divisors;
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

// Records found at the start of the file, as candidates of the phases that take them. Under a
// byte sum every section size whose records lie in the file's leading zeros fits there; the one
// record of each that reaches past them decides, and it ends where a first record checks: its
// data are the zeros before it and the bytes after, whose sum is the prefix sum there.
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
            // One section without marks or whole value is the whole file with its whole value.
            if (!marks && !p.wholeValue && size == dataSize) continue;
            if (marks && orders == 0) {
                if (found.weak.size() < weakKept) found.weak.push_back({StatedLayout{layout, allowedOrders(request), size}, phase});
                continue;
            }
            addCandidate(to, request, layout, orders, phase);
        }
    };
    for (const FirstRecord& record : scan.records) {
        add(record.dataSize, record.marks, record.valueOrders);
        if (record.marks || scan.zeroPrefix == 0) continue;
        const std::uint64_t recordEnd = record.dataSize + 4;
        for (const std::uint64_t length : divisorsOf(recordEnd)) {
            if (length <= 4 || length == recordEnd || recordEnd - length > scan.zeroPrefix) continue;
            add(length - 4, false, record.valueOrders);
        }
    }
    // Zeros to the end: nothing there tells one section size from another.
    if (scan.zeroPrefix + 4 >= request.fileSize) {
        for (std::uint64_t size = 1; size <= zeroSectionsListed && size + 4 <= request.fileSize; ++size) {
            add(size, false, eitherOrder);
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

/*
 * Works out from a damaged file's own bytes which section layout it was built with, then checks
 * that layout to name its first problem. Each piece read goes to the mark counter, which turns a
 * mark's offset and index into a section size and tallies votes per size; the first piece is also
 * kept for trying records without marks. The strongest evidence, narrowed by what the request
 * fixes, becomes one or two candidate layouts for a single checking pass. Pieces must be fed in
 * file order with a 3-byte overlap, and votes are read only after the last piece.
 */
#include "check/failure_diagnosis.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "check/candidates.h"
#include "check/file_pass.h"
#include "record/byte_order.h"
#include "record/layout.h"

namespace lorvantele::check {
namespace {

using record::ByteOrder;

// Bytes after a section's data: AA AA, a two-byte index and a four-byte value, or the value alone.
constexpr std::uint64_t markTrailer = 8;
constexpr std::uint64_t plainTrailer = 4;
// Under CRC-32 each size costs a pass over its records: sizes up to this many bytes are tried.
constexpr std::uint64_t largestCrcSize = 4096;
// Pieces read at a time; the first is the head where records without marks are looked for.
constexpr std::size_t readBytes = std::size_t{1} << 20;

// Rounds up, since a short last section still has a trailer: 3024 bytes in sections of 1024 + 8
// give 2 and a remainder of 960, so 3.
std::uint64_t sections(std::uint64_t fileSize, std::uint64_t size, std::uint64_t trailer) {
    return fileSize / (size + trailer) + (fileSize % (size + trailer) != 0 ? 1 : 0);
}

// A tie means the values read the same in both orders or the orders gained equal votes, so neither
// is ruled out.
OrderSet ordersOf(std::uint64_t little, std::uint64_t big) {
    if (little == big) return eitherOrder;
    return little > big ? littleOrder : bigOrder;
}

}  // namespace

// Solves p = i * (S + 8) + S for S, which is (p - 8i) / (i + 1). A mark at 2056 with index 1 gives
// 2048 / 2 = 1024. The first test keeps the unsigned subtraction from wrapping and drops offsets
// that give no whole S.
void MarkEvidence::vote(std::uint64_t offset, std::uint64_t index, OrderSet orders) {
    if (offset < markTrailer * index || (offset - markTrailer * index) % (index + 1) != 0) return;
    const std::uint64_t size = (offset - markTrailer * index) / (index + 1);
    if (size == 0 || size > record::largestSection) return;
    auto at = votes_.find(size);
    if (at == votes_.end()) {
        // Once the table is full, new sizes are dropped but sizes already in it go on gaining
        // votes.
        if (votes_.size() >= keptSizes) return;
        at = votes_.emplace(size, Votes{}).first;
    }
    if (orders & littleOrder) ++at->second.little;
    if (orders & bigOrder) ++at->second.big;
}

void MarkEvidence::feed(std::uint64_t offset, std::span<const std::byte> bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 0;
    while (bytes.size() >= 4 && at + 4 <= bytes.size()) {
        // Searches only positions that have three more bytes after them, so the reads of mark and
        // index below stay inside the piece. The overlap is too short to hold all four bytes, so
        // no mark is counted in two pieces.
        const void* found = std::memchr(data + at, 0xAA, bytes.size() - 3 - at);
        if (!found) return;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data);
        if (data[at + 1] == 0xAA) {
            const std::uint64_t little = data[at + 2] | std::uint64_t{data[at + 3]} << 8;
            const std::uint64_t big = std::uint64_t{data[at + 2]} << 8 | data[at + 3];
            // Only a mark whose 8-byte trailer ends the file, or ends 4 bytes before it, can
            // belong to a short last section.
            if (offset + at + markTrailer == fileSize_ || offset + at + markTrailer + plainTrailer == fileSize_) {
                lastMarks_.push_back({offset + at, little, big});
            }
            // An index such as 0 or 0x0101 reads alike in both orders, so it votes once for both
            // rather than twice.
            if (little == big) {
                vote(offset + at, little, eitherOrder);
            } else {
                vote(offset + at, little, littleOrder);
                vote(offset + at, big, bigOrder);
            }
        }
        // Moves on by one byte, not past the mark: in AA AA AA 01 the real mark may be the second
        // pair.
        ++at;
    }
}

MarkEvidence::Votes MarkEvidence::lastMarkVotes(std::uint64_t size) const {
    Votes votes;
    for (const LastMark& mark : lastMarks_) {
        // The index a last mark must carry for this size: at offset 3016 with S = 1024, 3024 bytes
        // make 3 sections, so it must be 2.
        const std::uint64_t last = sections(mark.offset + markTrailer, size, markTrailer) - 1;
        // A full last section is counted with the others already.
        if (mark.offset == last * (size + markTrailer) + size) continue;
        if (mark.little == last) ++votes.little;
        if (mark.big == last) ++votes.big;
    }
    return votes;
}

// A last mark with the last section's index just before the file's last 4 bytes, or at its end.
std::optional<bool> MarkEvidence::wholeValueAfter(std::uint64_t size) const {
    for (const LastMark& mark : lastMarks_) {
        const std::uint64_t last = sections(mark.offset + markTrailer, size, markTrailer) - 1;
        // The first match in file order decides, so a mark that leaves room for the whole value
        // wins over one at the very end.
        if (mark.little == last || mark.big == last) return mark.offset + markTrailer + plainTrailer == fileSize_;
    }
    return std::nullopt;
}

std::optional<Evidence> MarkEvidence::best() const {
    std::optional<Evidence> best;
    // The votes are copied, so adding the last mark's leaves the tallies unchanged. Only sizes
    // that some mark voted for are tried; a short last mark can strengthen a size but not
    // introduce one.
    for (auto [size, votes] : votes_) {
        const Votes last = lastMarkVotes(size);
        votes.little += last.little;
        votes.big += last.big;
        const std::uint64_t records = std::max(votes.little, votes.big);
        // Sections in the file less a whole value: the fewest the layout can have.
        const std::uint64_t fewest = sections(fileSize_ >= plainTrailer ? fileSize_ - plainTrailer : 0, size, markTrailer);
        // A 2068-byte file with S = 1024 has 2064 / 1032 = 2 sections, so one mark is enough; a
        // longer one needs two that agree in the same order.
        const bool enough = records >= 2 || (records == 1 && fewest <= 2);
        // Sizes come in ascending order, so on equal counts the smallest stays.
        if (!enough || (best && best->records >= records)) continue;
        best = Evidence{size, true, ordersOf(votes.little, votes.big), records, wholeValueAfter(size)};
    }
    return best;
}

std::optional<Evidence> unmarkedEvidence(checksum::ChecksumType type, std::span<const std::byte> head,
                                         std::uint64_t largestSize) {
    const bool sum = type == checksum::ChecksumType::Sum32;
    // Under a byte sum, a window's value is a difference of prefix sums.
    std::vector<std::uint32_t> prefix;
    if (sum) {
        prefix.resize(head.size() + 1);
        // prefix[i] is the sum of the first i bytes modulo 2^32, so each size costs constant time;
        // wrapping cancels out in the difference.
        for (std::size_t i = 0; i < head.size(); ++i) prefix[i + 1] = prefix[i] + std::to_integer<std::uint32_t>(head[i]);
    }
    std::optional<Evidence> best;
    // Stops once the second record no longer fits in the head: S = 1024 needs 2 * 1028 = 2056
    // bytes. The third is tried only where it fits too.
    for (std::uint64_t size = 1; size <= largestSize && 2 * (size + plainTrailer) <= head.size(); ++size) {
        std::uint64_t little = 0;
        std::uint64_t big = 0;
        for (std::uint64_t k = 1; k <= 2 && (k + 1) * (size + plainTrailer) <= head.size(); ++k) {
            const std::uint64_t start = k * (size + plainTrailer);
            const std::uint32_t value =
                sum ? prefix[start + size] - prefix[start] : checksum::checksumUpdate(type, 0, head.subspan(start, size));
            if (sum && value == 0) continue;
            const auto word = head.subspan(start + size).first<4>();
            if (record::decode32(word, ByteOrder::Little) == value) ++little;
            if (record::decode32(word, ByteOrder::Big) == value) ++big;
        }
        const std::uint64_t records = std::max(little, big);
        if (records == 0 || (best && best->records >= records)) continue;
        best = Evidence{size, false, ordersOf(little, big), records, std::nullopt};
    }
    return best;
}

Result<std::optional<Evidence>> readEvidence(const ByteSource& source, checksum::ChecksumType type,
                                             std::uint64_t fileSize, std::optional<bool> marked) {
    std::vector<std::byte> buffer(readBytes);
    std::vector<std::byte> head;
    MarkEvidence marks(fileSize);
    std::uint64_t offset = 0;
    std::size_t kept = 0;  // the last 3 bytes of the previous piece, moved to the front
    // `offset` is the file position of the buffer's first byte and `kept` the bytes carried over.
    // After a full first piece of 1048576 bytes, offset is 1048573 and the next read starts at
    // 1048576.
    while (offset + kept < fileSize) {
        const Result<platform::BytesRead> read = source.readAt(offset + kept, std::span(buffer).subspan(kept));
        if (!read.ok()) return read.failure();
        // The file ended before `fileSize`; what was read so far is still judged.
        if (read->count == 0) break;
        const std::size_t filled = kept + read->count;
        marks.feed(offset, std::span(buffer).first(filled));
        // The first piece is the head: records without marks are looked for there.
        if (offset == 0) head.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(filled));
        kept = std::min<std::size_t>(3, filled);
        // Source and destination overlap when a read returns very little, hence memmove.
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
        offset += filled - kept;
    }
    // True when marks are asked for and when nothing is said. Only the latter falls through to
    // records without marks.
    if (marked != false) {
        if (std::optional<Evidence> shown = marks.best()) return shown;
        if (marked) return std::optional<Evidence>{};
    }
    const std::uint64_t largest = type == checksum::ChecksumType::Sum32 ? head.size() : largestCrcSize;
    return unmarkedEvidence(type, head, largest);
}

namespace {

// The layouts of the evidence with the whole value the request or the last mark gives, or either
// where the file's size holds an image for it (appended first, as the builder's default).
std::vector<PassLayout> layoutsFor(const Evidence& evidence, const SearchRequest& request) {
    // What the request gives overrides the evidence, for the byte order and for the whole value
    // alike.
    OrderSet orders = evidence.orders;
    if (request.order) orders = orderBit(*request.order);
    std::vector<PassLayout> layouts;
    for (const bool whole : {true, false}) {
        if (request.wholeValue && *request.wholeValue != whole) continue;
        if (!request.wholeValue && evidence.wholeValue && *evidence.wholeValue != whole) continue;
        const UpgradeLayout layout{record::RecordLayout{evidence.sectionSize, evidence.marks, firstOrder(orders)}, whole};
        if (const auto imageSize = imageSizeIn(request.fileSize, layout)) {
            layouts.push_back({StatedLayout{layout, orders, *imageSize}, false, {}});
        }
    }
    return layouts;
}

// Narrows the layout to an order the check left standing, which may be fewer than it was stated
// with.
FoundLayout found(const StatedLayout& stated, OrderSet orders) {
    UpgradeLayout layout = stated.layout;
    layout.records.order = firstOrder(orders);
    return FoundLayout{layout, stated.imageSize, record::sectionCount(stated.imageSize, layout.records), 0};
}

}  // namespace

Result<std::optional<Diagnosis>> diagnoseFailure(const ByteSource& source, const SearchRequest& request,
                                                 const FoundLayout* closest) {
    // With the section size given, there is none to look for.
    if (request.section) return std::optional<Diagnosis>{};
    const Result<std::optional<Evidence>> evidence = readEvidence(source, request.type, request.fileSize, request.marks);
    if (!evidence.ok()) return evidence.failure();
    if (!*evidence) return std::optional<Diagnosis>{};
    // The search checked these records already, and the file does not say otherwise of its end.
    const Evidence& shown = **evidence;
    if (closest && closest->layout.records.sectionSize == shown.sectionSize &&
        closest->layout.records.sectionMarks == shown.marks &&
        (!shown.wholeValue || *shown.wholeValue == closest->layout.wholeValue)) {
        return std::optional<Diagnosis>{};
    }
    const std::vector<PassLayout> layouts = layoutsFor(**evidence, request);
    if (layouts.empty()) return std::optional<Diagnosis>{};
    const Result<Verdicts> pass = checkLayouts(source, request.type, layouts, request.tag, request.fileSize);
    if (!pass.ok()) return pass.failure();
    // The one that held longest tells the problem; the whole value appended where they tie.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const LayoutVerdict& verdict = (*pass)[i];
        // If a candidate fits after all, there is no failure to describe.
        if (verdict.fits) return std::optional<Diagnosis>{};
        // Strictly greater, so a tie keeps the earlier candidate; this relies on the order in
        // which layoutsFor adds them.
        if (verdict.problem && (!best || verdict.matched > (*pass)[*best].matched)) best = i;
    }
    if (!best) return std::optional<Diagnosis>{};
    const LayoutVerdict& verdict = (*pass)[*best];
    return std::optional<Diagnosis>{
        Diagnosis{found(layouts[*best].stated, verdict.orders), *verdict.problem, (*evidence)->wholeValue.has_value()}};
}

// Byte order does not change any length, so the image size carries over and one pass over the
// single flipped layout answers.
Result<bool> fitsOtherOrder(const ByteSource& source, const SearchRequest& request, const FoundLayout& layout) {
    const ByteOrder other = layout.layout.records.order == ByteOrder::Little ? ByteOrder::Big : ByteOrder::Little;
    UpgradeLayout flipped = layout.layout;
    flipped.records.order = other;
    const PassLayout pass{StatedLayout{flipped, orderBit(other), layout.imageSize}, false, {}};
    const Result<Verdicts> verdicts = checkLayouts(source, request.type, std::span(&pass, 1), request.tag, request.fileSize);
    if (!verdicts.ok()) return verdicts.failure();
    return verdicts->front().fits;
}

}  // namespace lorvantele::check

#include "check/record_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "checksum/crc32.h"
#include "checksum/sum32.h"
#include "platform/fan_out.h"
#include "platform/page_buffer.h"
#include "platform/platform.h"
#include "record/layout.h"

namespace lorvantele::check {
namespace {

using Bytes = std::span<const std::byte>;
using platform::PageBuffer;

constexpr std::size_t readBufferSize = std::size_t{128} << 10;
// The bytes a record's trailer can take past its data: mark, index and check value.
constexpr std::size_t window = 8;
// A large span is scanned in ranges on several threads: the system's copy out of the page cache
// and the values both scale with cores. Below this size a range's thread costs more than it
// saves, the hit kernel under CRC-32 included (docs/performance.md).
constexpr std::size_t mostRanges = 8;
constexpr std::uint64_t smallestRange = std::uint64_t{4} << 20;
// A forced count still leaves every range more than a trailer, so that the last range starts at
// least 4 bytes before the end (where the value before the last 4 is taken).
constexpr std::uint64_t smallestForcedRange = 2 * window;

using record::big32;
using record::little32;

OrderSet ordersOf(const std::byte* p, std::uint32_t value) {
    return (little32(p) == value ? littleOrder : 0) | (big32(p) == value ? bigOrder : 0);
}

bool markAt(const std::byte* p) { return std::memcmp(p, record::firstMarkAndIndex.data(), 4) == 0; }

// The first mark and index as the window kernels read 4 bytes, for them to flag.
std::uint32_t markWord() {
    std::uint32_t word;
    std::memcpy(&word, record::firstMarkAndIndex.data(), 4);
    return word;
}

// The prefix value one byte at a time, inline: records without marks need it after every byte.
struct ByteStep {
    checksum::ChecksumType type;
    const std::array<std::uint32_t, 256>& crcTable = checksum::crc32ByteTable();

    std::uint32_t operator()(std::uint32_t value, std::byte b) const {
        const auto byte = std::to_integer<std::uint32_t>(b);
        if (type == checksum::ChecksumType::Sum32) return value + byte;
        return ~((~value >> 8) ^ crcTable[(~value ^ byte) & 0xFF]);
    }
};

// Lists `record`, unless it is a mark whose value matches in no order and `weakMarks` (the
// count of those met so far) has reached the limit. A record without marks whose value bytes are
// zeros (`zeros`: its prefix value is zero too) joins the run of such records it follows.
void listZeroRun(FirstRecordScan& scan, std::uint64_t first, std::uint64_t last) {
    if (!scan.zeroRuns.empty() && scan.zeroRuns.back().last + 1 == first) {
        scan.zeroRuns.back().last = last;
    } else {
        scan.zeroRuns.push_back({first, last});
    }
}

bool zerosAt(const std::byte* p) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word == 0;
}

void listRecord(FirstRecordScan& scan, std::size_t& weakMarks, const FirstRecord& record, bool zeros = false) {
    if (record.marks && record.valueOrders == 0 && weakMarks++ >= weakMarksListed) return;
    if (!record.marks && zeros) {
        listZeroRun(scan, record.dataSize, record.dataSize);
        return;
    }
    if (scan.records.size() >= mostFirstRecords + weakMarksListed) {
        scan.tooMany = true;
        return;
    }
    scan.records.push_back(record);
}

// Lists what ends at `offset` (its bytes at `p`, the prefix value there `value`): a record with
// a mark and one without. `zerosCount`: a record without marks of zero value joins a zero run.
void listRecordsAt(const std::byte* p, std::uint64_t offset, std::uint64_t end, std::uint32_t value, bool marked,
                   bool zerosCount, FirstRecordScan& scan, std::size_t& weakMarks) {
    if (marked && end - offset >= 8 && markAt(p)) listRecord(scan, weakMarks, {offset, true, ordersOf(p + 4, value)});
    if (const OrderSet orders = ordersOf(p, value)) {
        listRecord(scan, weakMarks, {offset, false, orders}, zerosCount && value == 0);
    }
}

// Under CRC-32 the hit kernel flags the offsets before `last` where a record may end (its value
// or a mark is there); each is looked at with its value, taken by the folding kernel on from the
// one before. Returns the value at `last`, which the kernel reached.
std::uint32_t scanCrcOffsets(const std::byte* p, std::uint64_t at, std::uint64_t last, std::uint64_t end,
                             std::uint32_t value, bool marked, FirstRecordScan& scan, std::size_t& weakMarks) {
    const auto count = static_cast<std::size_t>(last - at);
    // The kernel writes every word, the bits it does not set cleared: none is cleared before.
    const std::size_t words = (count + 63) / 64;
    const auto hits = std::make_unique_for_overwrite<std::uint64_t[]>(words);
    const std::uint32_t atLast = checksum::crc32Hits(p, count, value, record::little32(record::firstMarkAndIndex.data()),
                                                     hits.get());
    std::size_t valueAt = 0;
    for (std::size_t word = 0; word < words; ++word) {
        for (std::uint64_t bits = hits[word]; bits != 0; bits &= bits - 1) {
            const std::size_t i = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
            value = checksum::crc32Update(value, p + valueAt, i - valueAt);
            valueAt = i;
            listRecordsAt(p + i, at + i, end, value, marked, false, scan, weakMarks);
        }
    }
    listRecordsAt(p + count, last, end, atLast, marked, false, scan, weakMarks);
    return atLast;
}

// Looks at every offset from `at` (its bytes at `p`, the prefix value there `value`) up to
// `last`, each with at least 4 bytes after it before `end`: the value steps a byte at a time in a
// register (under CRC-32 in the hit kernel). Returns the value at `last`.
std::uint32_t scanEveryOffset(const std::byte* p, std::uint64_t at, std::uint64_t last, std::uint64_t end,
                              std::uint32_t value, bool marked, const ByteStep& step,
                              FirstRecordScan& scan, std::size_t& weakMarks) {
    if (step.type == checksum::ChecksumType::Crc32) return scanCrcOffsets(p, at, last, end, value, marked, scan, weakMarks);
    for (;;) {
        listRecordsAt(p, at, end, value, marked, step.type == checksum::ChecksumType::Sum32, scan, weakMarks);
        if (at == last) return value;
        value = step(value, *p);
        ++p;
        ++at;
    }
}

std::size_t leadingZeros(const std::byte* bytes, std::size_t size) {
    std::size_t count = 0;
    while (count + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, bytes + count, 8);
        if (word != 0) break;
        count += 8;
    }
    while (count < size && bytes[count] == std::byte{0}) ++count;
    return count;
}

// Where one range's scan starts: it lists the records whose data end in [begin, limit) (no
// limit: the last range, which reads on to the end of the file), from the value of the bytes
// before `begin` and what is known there of the zero prefix.
struct RangeStart {
    std::uint64_t begin = 0;
    std::optional<std::uint64_t> limit;
    std::uint32_t value = 0;
    std::uint64_t zeroPrefix = 0;
    bool zerosGoOn = false;  // the zero prefix is still to be counted from `begin` on
};

// A range before the last reads its offsets' trailers and nothing after; the last reads one byte
// more than the trailer of `to`, so that it sees whether the file ends there.
std::uint64_t readEndOf(const ScanRequest& request, const RangeStart& start) {
    if (start.limit) return *start.limit + window;
    return request.to > UINT64_MAX - window - 2 ? UINT64_MAX : request.to + window + 2;
}

// The bytes one read takes: fewer where the range reads fewer, so that a small file's buffer
// comes from the heap and is used again, not mapped and unmapped for each scan.
std::size_t readSizeFor(std::uint64_t bytes) {
    const std::uint64_t pages = std::min<std::uint64_t>(bytes / PageBuffer::pageSize + 1, readBufferSize / PageBuffer::pageSize);
    return static_cast<std::size_t>(pages * PageBuffer::pageSize);
}

// One range's scan as it goes: the bytes read so far that are still needed, where they lie in
// the file, and the prefix value and the offset it reaches. Reads go to a page boundary (the
// system's copy is several times slower a few bytes past one); the window's last bytes go in
// front of it, so that a trailer can straddle reads.
class RangeScanner {
public:
    RangeScanner(const ByteSource& source, checksum::ChecksumType type, const ScanRequest& request,
                 const RangeStart& start)
        : source_(source), type_(type), request_(request), start_(start), step_{type},
          readSize_(source.held() ? 0 : readSizeFor(readEndOf(request, start) - start.begin)),
          buffer_(PageBuffer::pageSize + readSize_), fill_(buffer_.data() + PageBuffer::pageSize),
          base_(start.begin), valueAt_(start.begin), value_(start.value), limit_(start.limit.value_or(UINT64_MAX)),
          zerosGoOn_(start.zerosGoOn), windowed_(type == checksum::ChecksumType::Sum32 && request.unmarked) {
        scan_.zeroPrefix = start.zeroPrefix;
        readEnd_ = readEndOf(request, start);
    }

    Result<FirstRecordScan> run() {
        // A range that ends before `from` has nothing to look at; its value came from the first pass.
        if (start_.limit && *start_.limit <= request_.from) return std::move(scan_);
        for (;;) {
            if (const Status read = readMore(); !read.ok()) return read.failure();
            countZeros();
            // Offsets whose 8 following bytes are all in the buffer; at the end of the file, all.
            const std::uint64_t stop = std::min({request_.to + 1, limit_, atEnd_ ? end_ : end_ - window});
            scanOffsets(stop);
            if (atEnd_ && start_.limit) {
                // A range before the last always has its trailers' bytes: the file was cut meanwhile.
                scan_.changed = true;
                break;
            }
            if (atEnd_) {
                // A scan from here must still be able to take the values where the file ends.
                if (end_ >= 4 && valueAt_ <= end_ - 4) scan_.reached = ScanStart{valueAt_, value_};
                takeEnd();
            }
            if (atEnd_ || stop > request_.to || stop >= limit_) break;
            carryFrom(stop);
        }
        if (!atEnd_) scan_.reached = ScanStart{valueAt_, value_};
        return std::move(scan_);
    }

private:
    // Fills the buffer after the bytes kept, up to where the range reads; held bytes are all
    // there at once, where they lie.
    Status readMore() {
        if (source_.held()) {
            const std::span<const std::byte> held = source_.heldBytes();
            atEnd_ = held.size() < readEnd_;
            end_ = std::max(base_, std::min<std::uint64_t>(held.size(), readEnd_));
            bytes_ = held.data() + std::min<std::uint64_t>(base_, held.size());
            return {};
        }
        std::size_t filled = 0;
        while (filled < readSize_ && base_ + kept_ + filled < readEnd_) {
            const std::uint64_t at = base_ + kept_ + filled;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(readSize_ - filled, readEnd_ - at));
            const Result<platform::BytesRead> read = source_.readAt(at, std::span(fill_ + filled, want));
            if (!read.ok()) return read.failure();
            if (read->endOfFile) {
                atEnd_ = true;
                break;
            }
            filled += read->count;
        }
        bytes_ = fill_ - kept_;
        end_ = base_ + kept_ + filled;
        return {};
    }

    void countZeros() {
        if (!zerosGoOn_) return;
        const std::byte* p = bytes_ + (scan_.zeroPrefix - base_);
        const auto size = static_cast<std::size_t>(end_ - scan_.zeroPrefix);
        const std::size_t zeros = leadingZeros(p, size);
        scan_.zeroPrefix += zeros;
        zerosGoOn_ = zeros == size;
    }

    void advanceTo(std::uint64_t offset) {
        if (offset <= valueAt_) return;
        const std::byte* from = bytes_ + (valueAt_ - base_);
        const auto size = static_cast<std::size_t>(offset - valueAt_);
        value_ = size == 1 ? step_(value_, *from) : checksum::checksumUpdate(type_, value_, Bytes(from, size));
        valueAt_ = offset;
    }

    void add(std::uint64_t dataSize, bool marks, OrderSet orders, bool zeros = false) {
        listRecord(scan_, weakMarks_, {dataSize, marks, orders}, zeros);
    }

    // Under a byte sum a window kernel passes over the offsets where nothing can fit; the ones
    // it flags are looked at. The offset after the window.
    std::uint64_t scanWindow(std::uint64_t at) {
        advanceTo(at);
        std::array<std::uint64_t, checksum::sum32WindowSize / 64> hits{};
        const std::uint32_t sum = checksum::sum32Window(bytes_ + (at - base_), value_, flagged_, hits.data());
        for (std::size_t word = 0; word < hits.size(); ++word) {
            for (std::uint64_t bits = hits[word]; bits != 0; bits &= bits - 1) {
                const std::uint64_t offset = at + word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
                // Past the zero prefix already: the caller moved beyond it.
                const std::byte* p = bytes_ + (offset - base_);
                if (request_.marked && offset + window <= end_ && markAt(p)) {
                    advanceTo(offset);
                    add(offset, true, ordersOf(p + 4, value_));
                }
                advanceTo(offset);
                if (const OrderSet orders = ordersOf(p, value_)) add(offset, false, orders, value_ == 0);
            }
        }
        const std::uint64_t next = at + checksum::sum32WindowSize;
        if (valueAt_ == at) {
            value_ += sum;
            valueAt_ = next;
        } else {
            advanceTo(next);
        }
        return next;
    }

    // Zeros after a prefix sum of zero: every offset up to 4 bytes before their end is a record,
    // counted into a run at once. Moves `at` to the run's last offset, if it starts one.
    bool skipZeroRun(std::uint64_t& at, std::uint64_t stop) {
        advanceTo(at);
        const std::byte* p = bytes_ + (at - base_);
        if (value_ != 0 || !zerosAt(p)) return false;
        const std::size_t zeros = leadingZeros(p, static_cast<std::size_t>(end_ - at));
        const std::uint64_t last = std::min(at + zeros - 4, stop - 1);
        listZeroRun(scan_, at, last);
        // Zeros keep the sum; the file's last 4 bytes are still to be summed where it ends.
        valueAt_ = std::min(last + 1, end_ - 4);
        at = last;
        return true;
    }

    // Every offset of the buffer before `stop` that can end a first record's data.
    void scanOffsets(std::uint64_t stop) {
        if (request_.valuesOnly()) return;
        const std::uint64_t first = std::max({request_.from, base_, std::uint64_t{1}});
        for (std::uint64_t at = first; at < stop; ++at) {
            if (at + 4 <= scan_.zeroPrefix) {
                at = std::min(stop, scan_.zeroPrefix - 3) - 1;
                continue;
            }
            if (windowed_ && end_ - at >= 4 && skipZeroRun(at, stop)) continue;
            // (4 bytes short of the end, so that the value before the last 4 can still be had.)
            if (windowed_ && at + checksum::sum32WindowSize + 4 <= stop) {
                at = scanWindow(at) - 1;
                continue;
            }
            const std::byte* p = bytes_ + (at - base_);
            if (request_.unmarked) {
                // Every offset on to `stop` that has a value's 4 bytes after it.
                if (end_ - at >= 4) {
                    advanceTo(at);
                    const std::uint64_t last = std::min(stop - 1, end_ - 4);
                    value_ = scanEveryOffset(p, at, last, end_, value_, request_.marked, step_, scan_, weakMarks_);
                    valueAt_ = last;
                }
                return;
            }
            if (request_.marked && end_ - at >= 8 && markAt(p)) {
                advanceTo(at);
                add(at, true, ordersOf(p + 4, value_));
                continue;
            }
            // Only marks are wanted: go to the next byte that can start one.
            const void* next = std::memchr(p + 1, std::to_integer<int>(record::sectionMark[0]),
                                           static_cast<std::size_t>(stop - at - 1));
            at = next ? base_ + static_cast<std::uint64_t>(static_cast<const std::byte*>(next) - bytes_) - 1 : stop;
        }
    }

    // At the end of the file: its size, the values of all its bytes and of all but the last 4.
    void takeEnd() {
        if (end_ < 4 || valueAt_ > end_ - 4) return;
        FirstRecordScan::End tail;
        tail.size = end_;
        advanceTo(end_ - 4);
        tail.valueBeforeLast4 = value_;
        std::memcpy(tail.last4.data(), bytes_ + (end_ - 4 - base_), 4);
        advanceTo(end_);
        tail.value = value_;
        scan_.end = tail;
    }

    // The bytes from `stop` on go in front of the next read; the prefix value catches up to
    // there first.
    void carryFrom(std::uint64_t stop) {
        advanceTo(stop);
        if (source_.held()) {
            base_ = stop;
            return;
        }
        const auto carry = static_cast<std::size_t>(end_ - stop);
        std::memmove(fill_ - carry, bytes_ + (stop - base_), carry);
        kept_ = carry;
        base_ = stop;
    }

    const ByteSource& source_;
    checksum::ChecksumType type_;
    const ScanRequest& request_;
    const RangeStart& start_;
    const ByteStep step_;
    const std::uint32_t flagged_ = markWord();
    const std::size_t readSize_;
    PageBuffer buffer_;
    std::byte* const fill_;
    FirstRecordScan scan_;
    std::size_t kept_ = 0;      // bytes in front of `fill_`, carried from the previous read
    std::uint64_t base_;        // file offset of the first byte kept
    std::uint64_t valueAt_;     // the prefix value covers the bytes before this offset
    std::uint32_t value_;
    std::uint64_t limit_;
    std::uint64_t readEnd_ = 0;
    bool atEnd_ = false;
    std::size_t weakMarks_ = 0;
    bool zerosGoOn_;
    bool windowed_;
    const std::byte* bytes_ = nullptr;  // the buffer's first byte kept, at file offset `base_`
    std::uint64_t end_ = 0;             // the file offset after the buffer's last byte
};

Result<FirstRecordScan> scanRange(const ByteSource& source, checksum::ChecksumType type,
                                  const ScanRequest& request, const RangeStart& start) {
    return RangeScanner(source, type, request, start).run();
}

// What the first pass finds in a range before the last: the value of its bytes, and how many
// zero bytes it starts with, counted over it and the 4 bytes after it (so that the zeros can be
// seen to cover the trailers of its last offsets).
struct RangeSummary {
    std::uint32_t value = 0;
    std::uint64_t zeros = 0;
    bool cutShort = false;
};

Result<RangeSummary> summarize(const ByteSource& source, checksum::ChecksumType type, std::uint64_t begin,
                       std::uint64_t end, bool countZeros) {
    RangeSummary summary;
    PageBuffer buffer(source.held() ? 0 : readBufferSize);
    bool zerosGoOn = countZeros;
    for (std::uint64_t at = begin; at < (zerosGoOn ? end + 4 : end);) {
        const std::uint64_t readEnd = zerosGoOn ? end + 4 : end;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(readBufferSize, readEnd - at));
        const Result<Bytes> read = source.bytesAt(at, want, buffer.bytes());
        if (!read.ok()) return read.failure();
        if (read->empty()) {
            summary.cutShort = true;
            return summary;
        }
        if (zerosGoOn) {
            const std::size_t zeros = leadingZeros(read->data(), read->size());
            summary.zeros += zeros;
            zerosGoOn = zeros == read->size();
        }
        if (at < end) {
            const auto inRange = static_cast<std::size_t>(std::min<std::uint64_t>(read->size(), end - at));
            summary.value = checksum::checksumUpdate(type, summary.value, read->first(inRange));
        }
        at += read->size();
    }
    return summary;
}

// Where the scan starts reading: at the file's start, or where a scan before it left the value.
ScanStart originOf(const ScanRequest& request) {
    if (!request.start || request.skipZeroPrefix || request.start->offset > std::max<std::uint64_t>(request.from, 1)) {
        return {};
    }
    return *request.start;
}

// Where the ranges start; the first at the origin, the last reads on to the end of the file.
// The bytes before `from` need only their value: they make a range of their own, and the
// offsets from there are cut into ranges of equal size.
std::vector<std::uint64_t> rangeStarts(const ByteSource& source, const ScanRequest& request,
                                       std::size_t forced) {
    const std::uint64_t origin = originOf(request).offset;
    const std::optional<platform::FileStatus> status = source.status();
    if (!status || !status->regular || request.from > request.to) return {origin};
    // The bytes the values are needed of: up to the last offset looked at.
    const std::uint64_t span = std::min(status->size, request.to + 1);
    if (span < origin) return {origin};
    std::uint64_t low = std::min(span, std::max<std::uint64_t>(request.from, 1));
    // Reads from a page boundary, where the system's copy is fastest.
    if (forced == 0) low -= low % PageBuffer::pageSize;
    low = std::max(low, origin);
    const std::uint64_t looked = span - low;
    std::uint64_t count = 0;
    if (forced > 0) {
        count = std::min<std::uint64_t>(forced, looked / smallestForcedRange);
    } else {
        count = platform::sliceCount(looked, smallestRange, mostRanges);
    }
    if (count <= 1) return {origin};
    std::vector<std::uint64_t> starts;
    if (low > origin) starts.push_back(origin);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = low + looked / count * i;
        if (forced == 0) at -= at % PageBuffer::pageSize;
        starts.push_back(at);
    }
    return starts;
}


// Where each range's scan starts, from the first pass's summaries of the ranges before the last.
struct RangePlan {
    std::vector<RangeStart> begins;
    std::uint64_t zeroPrefix = 0;  // where it ends before the last range
    bool zerosGoOn = false;        // else: the last range counts it on
};

RangePlan planRanges(checksum::ChecksumType type, const ScanRequest& request, const std::vector<std::uint64_t>& starts,
                     const std::vector<RangeSummary>& summaries) {
    const std::size_t count = starts.size();
    RangePlan plan;
    // The ranges before the last know enough of the zeros: they cover their trailers.
    plan.zerosGoOn = request.skipZeroPrefix;
    for (std::size_t i = 0; plan.zerosGoOn && i + 1 < count; ++i) {
        plan.zeroPrefix = starts[i] + summaries[i].zeros;
        plan.zerosGoOn = summaries[i].zeros >= starts[i + 1] - starts[i];
    }
    plan.begins.resize(count);
    std::uint32_t value = originOf(request).value;
    for (std::size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        plan.begins[i] = RangeStart{starts[i], last ? std::nullopt : std::optional(starts[i + 1]), value,
                                    last && plan.zerosGoOn ? starts[i] : plan.zeroPrefix, last && plan.zerosGoOn};
        if (!last) {
            value = checksum::checksumCombineOnce(type, value, summaries[i].value, starts[i + 1] - starts[i]);
        }
    }
    return plan;
}

}  // namespace

Result<FirstRecordScan> scanFirstRecords(const ByteSource& source, checksum::ChecksumType type,
                                         const ScanRequest& request, std::size_t ranges) {
    FirstRecordScan scan;
    const std::vector<std::uint64_t> starts = rangeStarts(source, request, ranges);
    const std::size_t count = starts.size();

    // First the value of every range but the last, and how its zeros start.
    std::vector<Result<RangeSummary>> summaries(count - 1, RangeSummary{});
    platform::runEach(count - 1, [&](std::size_t i) {
        summaries[i] = summarize(source, type, starts[i], starts[i + 1], request.skipZeroPrefix);
    });
    std::vector<RangeSummary> summarized;
    for (const Result<RangeSummary>& summary : summaries) {
        if (!summary.ok()) return summary.failure();
        if (summary->cutShort) {
            scan.changed = true;
            return scan;
        }
        summarized.push_back(*summary);
    }
    const RangePlan plan = planRanges(type, request, starts, summarized);

    // Then every range from its value, the records in offset order as one range lists them.
    std::vector<Result<FirstRecordScan>> parts(count, FirstRecordScan{});
    // A scan for the values alone has them from the first pass but where the file ends.
    const std::size_t first = request.valuesOnly() ? count - 1 : 0;
    platform::runEach(count - first, [&](std::size_t i) {
        parts[first + i] = scanRange(source, type, request, plan.begins[first + i]);
    });
    std::size_t weakMarks = 0;
    for (const Result<FirstRecordScan>& part : parts) {
        if (!part.ok()) return part.failure();
        if (part->changed) {
            scan.changed = true;
            return scan;
        }
        for (const FirstRecord& record : part->records) listRecord(scan, weakMarks, record);
        for (const ZeroRun& run : part->zeroRuns) listZeroRun(scan, run.first, run.last);
        scan.tooMany = scan.tooMany || part->tooMany;
    }
    scan.zeroPrefix = plan.zerosGoOn ? parts.back()->zeroPrefix : plan.zeroPrefix;
    scan.end = parts.back()->end;
    scan.reached = parts.back()->reached;
    return scan;
}

}  // namespace lorvantele::check

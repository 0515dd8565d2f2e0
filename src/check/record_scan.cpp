#include "check/record_scan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "checksum/crc32.h"
#include "checksum/sum32.h"
#include "platform/page_buffer.h"
#include "platform/platform.h"

namespace lorvantele::check {
namespace {

using Bytes = std::span<const std::byte>;

constexpr std::size_t readBufferSize = std::size_t{128} << 10;
// The bytes a record's trailer can take past its data: mark, index and check value.
constexpr std::size_t window = 8;

std::uint32_t little32(const std::byte* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint32_t big32(const std::byte* p) {
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}

OrderSet ordersOf(const std::byte* p, std::uint32_t value) {
    return (little32(p) == value ? littleOrder : 0) | (big32(p) == value ? bigOrder : 0);
}

bool markAt(const std::byte* p) {
    return p[0] == std::byte{0xAA} && p[1] == std::byte{0xAA} && p[2] == std::byte{0} && p[3] == std::byte{0};
}

// The prefix value one byte at a time: the portable kernel has no dispatch to pay per call.
std::uint32_t stepValue(checksum::ChecksumType type, std::uint32_t value, std::byte b) {
    if (type == checksum::ChecksumType::Sum32) return value + std::to_integer<std::uint32_t>(b);
    return checksum::crc32Portable(value, &b, 1);
}

}  // namespace

FirstRecordScan scanFirstRecords(const std::string& path, checksum::ChecksumType type, const ScanRequest& request) {
    FirstRecordScan scan;
    Result<platform::InputFile> input = platform::InputFile::open(path);
    if (!input.ok()) {
        scan.failure = input.failure();
        return scan;
    }
    // The window's last bytes go to the front of the next fill, so a trailer can straddle reads.
    platform::PageBuffer buffer(readBufferSize + window);
    std::size_t kept = 0;       // bytes at the front carried from the previous fill
    std::uint64_t base = 0;     // file offset of the buffer's first byte
    std::uint64_t valueAt = 0;  // the prefix value covers the bytes before this offset
    std::uint32_t value = 0;
    bool atEnd = false;

    const auto add = [&](std::uint64_t dataSize, bool marks, OrderSet orders) {
        scan.records.push_back({dataSize, marks, orders});
    };
    bool zerosGoOn = request.skipZeroPrefix;
    const bool windowed = type == checksum::ChecksumType::Sum32 && request.unmarked;

    for (;;) {
        std::size_t filled = kept;
        while (filled < buffer.size()) {
            const Result<platform::BytesRead> read = input->read(buffer.bytes().subspan(filled));
            if (!read.ok()) {
                scan.failure = read.failure();
                return scan;
            }
            if (read->endOfFile) {
                atEnd = true;
                break;
            }
            filled += read->count;
        }
        const std::byte* bytes = buffer.data();
        const std::uint64_t end = base + filled;
        if (zerosGoOn) {
            const std::byte* p = bytes + (scan.zeroPrefix - base);
            const std::byte* last = bytes + filled;
            while (p + 8 <= last) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                if (word != 0) break;
                p += 8;
            }
            while (p < last && *p == std::byte{0}) ++p;
            scan.zeroPrefix = base + static_cast<std::uint64_t>(p - bytes);
            zerosGoOn = p == last;
        }
        // Offsets whose 8 following bytes are all in the buffer; at the end of the file, all.
        const std::uint64_t stop = std::min(request.to + 1, atEnd ? end : end - window);
        const auto advanceTo = [&](std::uint64_t offset) {
            if (offset <= valueAt) return;
            const std::byte* from = bytes + (valueAt - base);
            const auto size = static_cast<std::size_t>(offset - valueAt);
            value = size == 1 ? stepValue(type, value, *from) : checksum::checksumUpdate(type, value, Bytes(from, size));
            valueAt = offset;
        };
        const std::uint64_t first = std::max({request.from, base, std::uint64_t{1}});
        for (std::uint64_t at = first; at < stop; ++at) {
            if (at + 4 <= scan.zeroPrefix) {
                at = std::min(stop, scan.zeroPrefix - 3) - 1;
                continue;
            }
            // Under a byte sum a window kernel passes over the offsets where nothing can fit.
            // (4 bytes short of the end, so that the value before the last 4 can still be had.)
            if (windowed && at + checksum::sum32WindowSize + 4 <= stop) {
                advanceTo(at);
                std::array<std::uint64_t, checksum::sum32WindowSize / 64> hits{};
                const std::uint32_t sum = checksum::sum32Window(bytes + (at - base), value, hits.data());
                for (std::size_t word = 0; word < hits.size(); ++word) {
                    for (std::uint64_t bits = hits[word]; bits != 0; bits &= bits - 1) {
                        const std::uint64_t offset = at + word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
                        if (offset + 4 <= scan.zeroPrefix) continue;
                        const std::byte* p = bytes + (offset - base);
                        if (request.marked && markAt(p)) {
                            advanceTo(offset);
                            add(offset, true, ordersOf(p + 4, value));
                        }
                        advanceTo(offset);
                        if (const OrderSet orders = ordersOf(p, value)) add(offset, false, orders);
                    }
                }
                const std::uint64_t next = at + checksum::sum32WindowSize;
                if (valueAt == at) {
                    value += sum;
                    valueAt = next;
                } else {
                    advanceTo(next);
                }
                at = next - 1;
                continue;
            }
            const std::byte* p = bytes + (at - base);
            const std::uint64_t after = end - at;
            if (request.marked && after >= 8 && markAt(p)) {
                advanceTo(at);
                add(at, true, ordersOf(p + 4, value));
            } else if (!request.unmarked) {
                // Only marks are wanted: go to the next byte that can start one.
                const void* next = std::memchr(p + 1, 0xAA, static_cast<std::size_t>(stop - at - 1));
                at = next ? base + static_cast<std::uint64_t>(static_cast<const std::byte*>(next) - bytes) - 1 : stop;
                continue;
            }
            if (request.unmarked && after >= 4) {
                advanceTo(at);
                if (const OrderSet orders = ordersOf(p, value)) add(at, false, orders);
            }
        }
        if (atEnd && end >= 4 && valueAt <= end - 4) {
            FirstRecordScan::End tail;
            tail.size = end;
            advanceTo(end - 4);
            tail.valueBeforeLast4 = value;
            std::memcpy(tail.last4.data(), bytes + (end - 4 - base), 4);
            advanceTo(end);
            tail.value = value;
            scan.end = tail;
        }
        if (atEnd || stop > request.to) break;
        // The bytes from `stop` on go to the front; the prefix value catches up to there first.
        advanceTo(stop);
        const auto carry = static_cast<std::size_t>(end - stop);
        std::memmove(buffer.data(), bytes + (stop - base), carry);
        kept = carry;
        base = stop;
    }
    return scan;
}

}  // namespace lorvantele::check

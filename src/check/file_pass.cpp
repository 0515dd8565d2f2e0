#include "check/file_pass.h"

#include <algorithm>

#include "platform/fan_out.h"
#include "platform/page_buffer.h"
#include "platform/platform.h"

namespace lorvantele::check {
namespace {

// One read fills this buffer, which stays in a core's L2 cache while every check goes over it.
constexpr std::size_t readBufferSize = std::size_t{128} << 10;

// One layout over a large file is checked in slices on several threads (platform::sliceCount).
// A reader thread feeding one checking thread was slower than one thread: the bytes then
// cross between cores' caches (docs/performance.md).

// The buffer for `bytes` to read: the read size, or less for fewer bytes, so that a small file's
// buffer comes from the heap and is used again, not mapped and unmapped for each pass. The held
// bytes need none.
std::size_t bufferFor(const ByteSource& source, std::uint64_t bytes) {
    if (source.held()) return 0;
    const std::uint64_t pages = bytes / platform::PageBuffer::pageSize + 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(readBufferSize, pages * platform::PageBuffer::pageSize));
}

// Feeds every check from `offset`: `limit` bytes (at most: all to the end, `fileSize` the size
// expected); a check that is done is fed no more. Whether the end of the file was read, while a
// check still wanted bytes; a read's failure, or a sink's.
Result<bool> feedFrom(const ByteSource& source, std::span<RangeCheck> checks, std::uint64_t offset,
                      std::uint64_t limit, std::uint64_t fileSize) {
    // The checks still going, so that those that are done cost nothing.
    std::vector<RangeCheck*> going;
    for (RangeCheck& check : checks) {
        if (!check.done()) going.push_back(&check);
    }
    platform::PageBuffer buffer(bufferFor(source, std::min(limit, fileSize > offset ? fileSize - offset : 0)));
    // Held bytes too go in pieces of a read's size, each in the cache while every check takes it.
    const std::size_t piece = source.held() ? readBufferSize : buffer.size();
    std::uint64_t left = limit;
    // Checks of the same records take the same values: the first one fed takes them for all
    // (where there are others to take them).
    PieceValues shared;
    while (!going.empty() && left > 0) {
        const auto request = static_cast<std::size_t>(std::min<std::uint64_t>(piece, left));
        const Result<std::span<const std::byte>> bytes = source.bytesAt(offset, request, buffer.bytes());
        if (!bytes.ok()) return bytes.failure();
        if (bytes->empty()) return true;
        shared.clear();
        PieceValues* sharing = going.size() > 1 ? &shared : nullptr;
        for (RangeCheck* check : going) {
            if (Status fed = check->feed(*bytes, sharing); !fed.ok()) return std::move(fed).failure();
        }
        std::erase_if(going, [](const RangeCheck* check) { return check->done(); });
        offset += bytes->size();
        left -= bytes->size();
    }
    return false;
}

std::size_t sliceCount(const StatedLayout& stated, Slicing slicing) {
    if (slicing.slices > 0) return slicing.slices;
    return platform::sliceCount(stated.imageSize);
}

// Layouts with the same records (section size, marks) lie on the same file offsets up to where
// their images end: one read of a slice feeds them all.
bool sameRecords(std::span<const PassLayout> layouts) {
    const record::RecordLayout& first = layouts.front().stated.layout.records;
    return std::all_of(layouts.begin(), layouts.end(), [&](const PassLayout& layout) {
        const record::RecordLayout& records = layout.stated.layout.records;
        return records.sectionSize == first.sectionSize && records.sectionMarks == first.sectionMarks;
    });
}

// Checks every layout in `count` slices side by side. The slices are cut by the smallest image,
// so that each but the last is the same range of every layout; the last takes each image's rest
// and reads on to the end of the file. One slice (any layouts) is one read from the start.
Result<Verdicts> checkInSlices(const ByteSource& source, checksum::ChecksumType type,
                               std::span<const PassLayout> layouts, const std::string& tag, std::uint64_t fileSize,
                               std::size_t count) {
    const auto smallest = std::min_element(layouts.begin(), layouts.end(), [](const PassLayout& a, const PassLayout& b) {
        return a.stated.imageSize < b.stated.imageSize;
    });
    const std::vector<ImageRange> cuts = sliceImage(smallest->stated, count);
    std::vector<std::vector<RangeResult>> results(layouts.size(), std::vector<RangeResult>(cuts.size()));
    std::vector<Status> reads(cuts.size());
    const auto checkSlice = [&](std::size_t i) {
        std::vector<RangeCheck> checks;
        checks.reserve(layouts.size());
        for (const PassLayout& layout : layouts) {
            const ImageRange range = cuts[i].last ? ImageRange{cuts[i].begin, layout.stated.imageSize, true} : cuts[i];
            checks.emplace_back(layout.stated, type, range, layout.fingerprint, layout.sink);
        }
        const StatedLayout& stated = smallest->stated;
        const std::uint64_t limit = cuts[i].last ? UINT64_MAX : rangeBytes(stated, cuts[i]);
        const Result<bool> endOfFile = feedFrom(source, checks, rangeOffset(stated, cuts[i]), limit, fileSize);
        if (!endOfFile.ok()) {
            reads[i] = endOfFile.failure();
            return;
        }
        for (std::size_t j = 0; j < checks.size(); ++j) {
            checks[j].finish(*endOfFile && !checks[j].done());
            results[j][i] = checks[j].result();
        }
    };
    platform::runEach(cuts.size(), checkSlice);
    for (const Status& read : reads) {
        if (!read.ok()) return read.failure();
    }
    Verdicts verdicts;
    for (std::size_t j = 0; j < layouts.size(); ++j) {
        verdicts.push_back(foldRanges(layouts[j].stated, type, results[j], tag, fileSize));
    }
    return verdicts;
}

}  // namespace

Result<std::vector<std::optional<LayoutVerdict>>> checkPrefix(const ByteSource& source,
                                                              checksum::ChecksumType type,
                                                              std::span<const PassLayout> layouts,
                                                              std::uint64_t prefixBytes, std::uint64_t fileSize) {
    std::vector<RangeCheck> checks;
    checks.reserve(layouts.size());
    for (const PassLayout& layout : layouts) {
        checks.emplace_back(layout.stated, type, ImageRange{0, layout.stated.imageSize, true});
    }
    // Not finished: the bytes after the prefix are still to come.
    if (const Result<bool> fed = feedFrom(source, checks, 0, prefixBytes, fileSize); !fed.ok()) return fed.failure();
    std::vector<std::optional<LayoutVerdict>> failed;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (checks[i].holds()) {
            failed.emplace_back();
        } else {
            failed.push_back(foldRanges(layouts[i].stated, type, std::span(&checks[i].result(), 1), "", fileSize));
        }
    }
    return failed;
}

std::vector<ImageRange> sliceImage(const StatedLayout& stated, std::size_t count) {
    const std::uint64_t unit = std::max<std::uint64_t>(stated.layout.records.sectionSize, 1);
    const std::uint64_t units = stated.imageSize / unit;
    std::vector<ImageRange> ranges;
    std::uint64_t begin = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::uint64_t end = i == count ? stated.imageSize : units * i / count * unit;
        ranges.push_back({begin, end, i == count});
        begin = end;
    }
    return ranges;
}

Result<Verdicts> checkLayouts(const ByteSource& source, checksum::ChecksumType type, std::span<const PassLayout> layouts,
                         const std::string& tag, std::uint64_t fileSize, Slicing slicing) {
    // A sink takes the image in order, so its layout is read in one range; layouts of different
    // records share one read from the start.
    const bool sink = std::any_of(layouts.begin(), layouts.end(), [](const PassLayout& layout) { return bool(layout.sink); });
    std::size_t count = 1;
    if (!sink && sameRecords(layouts)) {
        const auto smallest = std::min_element(layouts.begin(), layouts.end(), [](const PassLayout& a, const PassLayout& b) {
            return a.stated.imageSize < b.stated.imageSize;
        });
        count = sliceCount(smallest->stated, slicing);
    }
    return checkInSlices(source, type, layouts, tag, fileSize, count);
}

}  // namespace lorvantele::check

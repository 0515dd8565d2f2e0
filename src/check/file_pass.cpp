#include "check/file_pass.h"

#include <algorithm>
#include <thread>

#include "platform/page_buffer.h"
#include "platform/platform.h"

namespace lorvantele::check {
namespace {

// One read fills this buffer, which stays in a core's L2 cache while every check goes over it.
constexpr std::size_t readBufferSize = std::size_t{128} << 10;

// One layout over a large file is checked in slices on several threads: the system's copy of
// the bytes out of the page cache costs as much as the checksums, and both scale with cores.
// A reader thread feeding one checking thread was slower than one thread: the bytes then
// cross between cores' caches (docs/performance.md).
constexpr std::uint64_t smallestSlice = std::uint64_t{16} << 20;
constexpr std::size_t mostSlices = 4;

// Feeds `check` from `offset`: `limit` bytes, or all to the end.
std::optional<Failure> feedFrom(platform::InputFile& input, RangeCheck& check, std::uint64_t offset,
                                std::optional<std::uint64_t> limit) {
    if (offset > 0) {
        if (Status sought = input.seek(offset); !sought.ok()) return sought.failure();
    }
    platform::PageBuffer buffer(readBufferSize);
    std::uint64_t left = limit.value_or(UINT64_MAX);
    bool endOfFile = false;
    while (!check.done() && left > 0) {
        const auto request = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
        const Result<platform::BytesRead> read = input.read(buffer.bytes().first(request));
        if (!read.ok()) return read.failure();
        if (read->endOfFile) {
            endOfFile = true;
            break;
        }
        check.feed(std::span<const std::byte>(buffer.data(), read->count));
        left -= read->count;
    }
    check.finish(endOfFile);
    return std::nullopt;
}

std::size_t sliceCount(const StatedLayout& stated, Slicing slicing) {
    if (slicing.slices > 0) return slicing.slices;
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<std::size_t>(std::max<std::uint64_t>(
        1, std::min<std::uint64_t>({mostSlices, threads, stated.imageSize / smallestSlice})));
}

PassOutcome checkSliced(const std::string& path, checksum::ChecksumType type, const PassLayout& layout,
                        const std::string& tag, std::uint64_t fileSize, std::size_t count) {
    const std::vector<ImageRange> ranges = sliceImage(layout.stated, count);
    std::vector<RangeResult> results(ranges.size());
    std::vector<std::optional<Failure>> failures(ranges.size());
    const auto checkRange = [&](std::size_t i) {
        Result<platform::InputFile> input = platform::InputFile::open(path);
        if (!input.ok()) {
            failures[i] = input.failure();
            return;
        }
        RangeCheck check(layout.stated, type, ranges[i], layout.fingerprint, layout.sink);
        const auto limit = ranges[i].last ? std::nullopt : std::optional(rangeBytes(layout.stated, ranges[i]));
        failures[i] = feedFrom(*input, check, rangeOffset(layout.stated, ranges[i]), limit);
        results[i] = check.result();
    };
    if (ranges.size() == 1) {
        checkRange(0);
    } else {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < ranges.size(); ++i) workers.emplace_back(checkRange, i);
    }
    PassOutcome outcome;
    for (auto& failure : failures) {
        if (failure) {
            outcome.failure = failure;
            return outcome;
        }
    }
    outcome.verdicts.push_back(foldRanges(layout.stated, type, results, tag, fileSize));
    return outcome;
}

}  // namespace

PrefixOutcome checkPrefix(const std::string& path, checksum::ChecksumType type, std::span<const PassLayout> layouts,
                          std::uint64_t prefixBytes, std::uint64_t fileSize) {
    PrefixOutcome outcome;
    Result<platform::InputFile> input = platform::InputFile::open(path);
    if (!input.ok()) {
        outcome.failure = input.failure();
        return outcome;
    }
    std::vector<RangeCheck> checks;
    checks.reserve(layouts.size());
    for (const PassLayout& layout : layouts) {
        checks.emplace_back(layout.stated, type, ImageRange{0, layout.stated.imageSize, true});
    }
    std::vector<RangeCheck*> going;
    for (RangeCheck& check : checks) going.push_back(&check);
    platform::PageBuffer buffer(readBufferSize);
    std::uint64_t left = prefixBytes;
    while (!going.empty() && left > 0) {
        const auto request = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
        const Result<platform::BytesRead> read = input->read(buffer.bytes().first(request));
        if (!read.ok()) {
            outcome.failure = read.failure();
            return outcome;
        }
        if (read->endOfFile) break;
        const std::span<const std::byte> bytes(buffer.data(), read->count);
        for (RangeCheck* check : going) check->feed(bytes);
        std::erase_if(going, [](const RangeCheck* check) { return check->done(); });
        left -= read->count;
    }
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const RangeResult& result = checks[i].result();
        const OrderSet orders = layouts[i].stated.orders;
        const bool alive = ((orders & littleOrder) && !result.byOrder[0].problem) ||
                           ((orders & bigOrder) && !result.byOrder[1].problem);
        if (alive) {
            outcome.failed.emplace_back();
        } else {
            outcome.failed.push_back(foldRanges(layouts[i].stated, type, std::span(&result, 1), "", fileSize));
        }
    }
    return outcome;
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

PassOutcome checkLayouts(const std::string& path, checksum::ChecksumType type, std::span<const PassLayout> layouts,
                         const std::string& tag, std::uint64_t fileSize, Slicing slicing) {
    // A sink takes the image in order, so its layout is read in one range.
    if (layouts.size() == 1) {
        const std::size_t count = layouts.front().sink ? 1 : sliceCount(layouts.front().stated, slicing);
        return checkSliced(path, type, layouts.front(), tag, fileSize, count);
    }
    PassOutcome outcome;
    Result<platform::InputFile> input = platform::InputFile::open(path);
    if (!input.ok()) {
        outcome.failure = input.failure();
        return outcome;
    }
    std::vector<RangeCheck> checks;
    checks.reserve(layouts.size());
    for (const PassLayout& layout : layouts) {
        checks.emplace_back(layout.stated, type, ImageRange{0, layout.stated.imageSize, true}, layout.fingerprint,
                            layout.sink);
    }
    // The checks still going, so that those that are done cost nothing.
    std::vector<RangeCheck*> going;
    for (RangeCheck& check : checks) going.push_back(&check);
    platform::PageBuffer buffer(readBufferSize);
    bool endOfFile = false;
    while (!going.empty()) {
        const Result<platform::BytesRead> read = input->read(buffer.bytes());
        if (!read.ok()) {
            outcome.failure = read.failure();
            return outcome;
        }
        if (read->endOfFile) {
            endOfFile = true;
            break;
        }
        const std::span<const std::byte> bytes(buffer.data(), read->count);
        for (RangeCheck* check : going) check->feed(bytes);
        std::erase_if(going, [](const RangeCheck* check) { return check->done(); });
    }
    for (RangeCheck& check : checks) check.finish(endOfFile && !check.done());
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const RangeResult& result = checks[i].result();
        outcome.verdicts.push_back(foldRanges(layouts[i].stated, type, std::span(&result, 1), tag, fileSize));
    }
    return outcome;
}

}  // namespace lorvantele::check

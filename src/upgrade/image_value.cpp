#include "upgrade/image_value.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/page_buffer.h"

namespace lorvantele::upgrade {
namespace {

// Small enough to stay in a core's L2 cache between the system's copy and the checksum.
constexpr std::size_t readBufferSize = std::size_t{128} << 10;

// The system's copy out of the page cache costs as much as the checksum, and both scale with
// cores; below this a slice's thread costs more than it saves.
constexpr std::uint64_t smallestSlice = std::uint64_t{16} << 20;
constexpr std::size_t mostSlices = 8;

struct SliceResult {
    std::uint64_t bytesRead = 0;
    std::uint32_t value = 0;
    Status status;
};

SliceResult readSlice(const platform::InputFile& input, std::uint64_t offset, std::uint64_t length,
                      checksum::ChecksumType type) {
    SliceResult slice;
    // A small image needs no more memory than its own pages.
    const std::uint64_t pages = (length + platform::PageBuffer::pageSize - 1) / platform::PageBuffer::pageSize;
    platform::PageBuffer buffer(static_cast<std::size_t>(
        std::min<std::uint64_t>(readBufferSize, std::max<std::uint64_t>(1, pages) * platform::PageBuffer::pageSize)));
    while (slice.bytesRead < length) {
        const auto request =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - slice.bytesRead));
        const Result<platform::BytesRead> read = input.readAt(offset + slice.bytesRead, buffer.bytes().first(request));
        if (!read.ok()) {
            slice.status = read.failure();
            break;
        }
        if (read->endOfFile) break;
        slice.value = checksumUpdate(type, slice.value, std::span<const std::byte>(buffer.data(), read->count));
        slice.bytesRead += read->count;
    }
    return slice;
}

}  // namespace

CopyResult wholeValueOf(const platform::InputFile& input, std::uint64_t size, checksum::ChecksumType type) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const auto count =
        static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>({mostSlices, cores, size / smallestSlice})));
    // Slices of whole pages, the last one taking the rest.
    const std::uint64_t sliceBytes = size / count / platform::PageBuffer::pageSize * platform::PageBuffer::pageSize;
    std::vector<SliceResult> slices(count);
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < count; ++i) {
            const std::uint64_t length = i + 1 == count ? size - i * sliceBytes : sliceBytes;
            workers.emplace_back([&, i, length] { slices[i] = readSlice(input, i * sliceBytes, length, type); });
        }
        slices[0] = readSlice(input, 0, count == 1 ? size : sliceBytes, type);
    }

    CopyResult result;
    result.checkValues = 1;  // the whole image's
    for (const SliceResult& slice : slices) {
        if (!slice.status.ok()) {
            result.status = slice.status;
            return result;
        }
        result.wholeValue = checksumCombine(checksumJoinFor(type, slice.bytesRead), result.wholeValue, slice.value);
        result.bytesRead += slice.bytesRead;
    }
    return result;
}

}  // namespace lorvantele::upgrade

/*
 * Checks the first bytes of a file in contiguous slices handed to runEach, then joins the slices'
 * values in file order. Each task fills only its own element of a shared vector, so the tasks need
 * no lock, and the join relies on runEach returning after the last of them. Slices carry the count
 * of bytes they got, which keeps the join right when the file ends early.
 */
#include "upgrade/image_value.h"

#include <algorithm>
#include <vector>

#include "platform/fan_out.h"
#include "platform/page_buffer.h"

namespace lorvantele::upgrade {
namespace {

// Small enough to stay in a core's L2 cache between the system's copy and the checksum.
constexpr std::size_t readBufferSize = std::size_t{128} << 10;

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
        // Capped at what is left of the slice, so a read never runs into the next slice's bytes.
        const auto request =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - slice.bytesRead));
        const Result<platform::BytesRead> read = input.readAt(offset + slice.bytesRead, buffer.bytes().first(request));
        if (!read.ok()) {
            slice.status = read.failure();
            break;
        }
        // Not a failure: the status stays ok and the smaller bytesRead tells the caller.
        if (read->endOfFile) break;
        slice.value = checksumUpdate(type, slice.value, std::span<const std::byte>(buffer.data(), read->count));
        slice.bytesRead += read->count;
    }
    return slice;
}

}  // namespace

CopyResult wholeValueOf(const platform::InputFile& input, std::uint64_t size, checksum::ChecksumType type) {
    const std::size_t count = platform::sliceCount(size);
    // Slices of whole pages, the last one taking the rest.
    const std::uint64_t sliceBytes = size / count / platform::PageBuffer::pageSize * platform::PageBuffer::pageSize;
    std::vector<SliceResult> slices(count);
    platform::runEach(count, [&](std::size_t i) {
        // With 2 slices for 4 pages and 5 bytes, the first takes 2 pages, the last 2 pages and 5
        // bytes.
        const std::uint64_t length = i + 1 == count ? size - i * sliceBytes : sliceBytes;
        slices[i] = readSlice(input, i * sliceBytes, length, type);
    });

    CopyResult result;
    result.checkValues = 1;  // the whole image's
    for (const SliceResult& slice : slices) {
        // The result then counts only the slices before the failed one, even if later ones were
        // read.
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

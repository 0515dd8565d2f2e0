/*
 * Gathers short reads into one full buffer; both entry points share a single loop and differ only
 * in how each read finds its place.
 */
#include "upgrade/filled_reads.h"

namespace lorvantele::upgrade {
namespace {

// An input ending exactly where the buffer does returns `ended` false, since the loop stops once
// full; the next call finds the end with `count` 0.
template <typename Read>
Filled fillWith(std::span<std::byte> into, Read read) {
    Filled filled;
    while (filled.count < into.size() && !filled.ended) {
        const Result<platform::BytesRead> got = read(filled.count, into.subspan(filled.count));
        if (!got.ok()) {
            filled.status = got.failure();
            break;
        }
        filled.ended = got->endOfFile;
        filled.count += got->count;
    }
    return filled;
}

}  // namespace

Filled fill(platform::InputFile& input, std::span<std::byte> into) {
    return fillWith(into, [&](std::size_t, std::span<std::byte> rest) { return input.read(rest); });
}

Filled fillAt(const platform::InputFile& input, std::uint64_t offset, std::span<std::byte> into) {
    return fillWith(into, [&](std::size_t done, std::span<std::byte> rest) { return input.readAt(offset + done, rest); });
}

}  // namespace lorvantele::upgrade

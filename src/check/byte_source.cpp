/*
 * Passes get a file's bytes here by a call to the open file or as a piece cut from memory that one
 * looped read filled beforehand. The held path makes no file call, so it returns no failure. Views
 * handed out point into the held buffer or the caller's `into` and must not outlive it.
 */
#include "check/byte_source.h"

#include <algorithm>
#include <cstring>

namespace lorvantele::check {

Result<HeldBytes> HeldBytes::read(const platform::InputFile& input, std::uint64_t size) {
    const std::size_t want = static_cast<std::size_t>(size) + 1;
    auto buffer = std::make_unique<platform::PageBuffer>(want);
    std::size_t count = 0;
    // One read may give fewer bytes than asked, so reading goes on until the buffer is full or the
    // end is reported.
    while (count < want) {
        const Result<platform::BytesRead> read = input.readAt(count, buffer->bytes().subspan(count));
        if (!read.ok()) return read.failure();
        if (read->endOfFile) break;
        count += read->count;
    }
    return HeldBytes(std::move(buffer), count);
}

namespace {

// The held bytes at `offset`, at most `count`; none at or past their end.
std::span<const std::byte> heldAt(std::span<const std::byte> held, std::uint64_t offset, std::size_t count) {
    // Tested in 64 bits before the narrowing, this also keeps the subtraction below from wrapping:
    // with 10000 bytes held, offset 9999 and count 8 give 1 byte.
    if (offset >= held.size()) return {};
    const auto at = static_cast<std::size_t>(offset);
    return held.subspan(at, std::min(count, held.size() - at));
}

}  // namespace

Result<platform::BytesRead> ByteSource::readAt(std::uint64_t offset, std::span<std::byte> into) const {
    if (!held_) return file_->readAt(offset, into);
    const std::span<const std::byte> bytes = heldAt(*held_, offset, into.size());
    if (bytes.empty()) return platform::BytesRead{0, true};
    std::memcpy(into.data(), bytes.data(), bytes.size());
    return platform::BytesRead{bytes.size(), false};
}

Result<std::span<const std::byte>> ByteSource::bytesAt(std::uint64_t offset, std::size_t count,
                                                         std::span<std::byte> into) const {
    if (held_) return heldAt(*held_, offset, count);
    const Result<platform::BytesRead> read = file_->readAt(offset, into.first(count));
    if (!read.ok()) return read.failure();
    return std::span<const std::byte>(into.data(), read->count);
}

}  // namespace lorvantele::check

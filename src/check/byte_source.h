#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/page_buffer.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace lorvantele::check {

/// A file of at most this many bytes (one read's buffer) is read once, whole, into memory, and
/// every pass over it (the scan, the checks, the image handed on, the failure's evidence) takes
/// those bytes: no second read, and no buffer of its own for each pass. A larger file is read by
/// each pass through a buffer of a read's size: a buffer the size of the file costs a page fault
/// for every page it holds, which costs more than reading those pages again from the page cache
/// (docs/performance.md).
constexpr std::uint64_t heldFileBound = std::uint64_t{128} << 10;

/// The bytes of a file, as one read gave them, in a buffer of their own that starts on a page.
class HeldBytes {
public:
    /// Reads `input` from its start into one buffer of `size` bytes and one more, to its end or
    /// that byte more: a file grown since its size was taken is held with one byte past that
    /// size, so its bytes do not end where the size said. The bytes read may be more or fewer
    /// than `size`: the file's state, compared after the last pass, then tells that it changed.
    static Result<HeldBytes> read(const platform::InputFile& input, std::uint64_t size);

    std::span<const std::byte> bytes() const { return {buffer_->data(), count_}; }

private:
    HeldBytes(std::unique_ptr<platform::PageBuffer> buffer, std::size_t count) : buffer_(std::move(buffer)), count_(count) {}

    std::unique_ptr<platform::PageBuffer> buffer_;  // movable with the object
    std::size_t count_;
};

/// Where a pass reads the file: the open file itself, or its bytes held from one read. Either
/// way a read gives the same bytes for the same offset, the end included, so that every pass and
/// scan works the same over both.
class ByteSource {
public:
    /// The open file, read where a pass reads it. Not explicit: a file is a source as it stands.
    ByteSource(const platform::InputFile& file) : file_(&file) {}  // NOLINT(google-explicit-constructor)
    /// The file's bytes held in memory; `file` still tells the file's status.
    ByteSource(const platform::InputFile& file, std::span<const std::byte> held) : file_(&file), held_(held) {}

    bool held() const { return held_.has_value(); }
    /// The held bytes, all of them; empty for a file read where it lies.
    std::span<const std::byte> heldBytes() const { return held_.value_or(std::span<const std::byte>{}); }

    /// Up to `into.size()` bytes at `offset`, copied into `into`, as platform::InputFile::readAt
    /// gives them: `endOfFile` with no bytes at or past the end.
    Result<platform::BytesRead> readAt(std::uint64_t offset, std::span<std::byte> into) const;

    /// Up to `count` bytes at `offset`: the held bytes where they lie, or bytes read into `into`
    /// (of at least `count` bytes; unused when held). Empty at or past the end.
    Result<std::span<const std::byte>> bytesAt(std::uint64_t offset, std::size_t count, std::span<std::byte> into) const;

    /// The open file's status now (platform::InputFile::status).
    std::optional<platform::FileStatus> status() const { return file_->status(); }

private:
    const platform::InputFile* file_;
    std::optional<std::span<const std::byte>> held_;
};

}  // namespace lorvantele::check

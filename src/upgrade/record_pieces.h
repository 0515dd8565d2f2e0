#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/page_buffer.h"
#include "platform/platform.h"
#include "record/layout.h"

namespace lorvantele::upgrade {

/// The upgrade file's bytes for one slot of the copy, in order: long data pieces pointing
/// straight into the slot's read buffer, everything short copied into a staging area of the
/// slot's own. Valid until written, as long as the read buffer is left alone.
class RecordPieces {
public:
    /// Data pieces shorter than this are staged. The kernel pays a fixed cost per piece of a
    /// gathered write; a copy within the cache is cheaper (docs/performance.md).
    static constexpr std::size_t directPieceSize = 4096;
    /// Mark, index and check value.
    static constexpr std::size_t longestTrailer = 8;

    /// Staging for the trailers and a short head and tail of each read, in sections of a page
    /// or more (what RecordCutter::readSize needs at least).
    static constexpr std::size_t trailerStaging = std::size_t{16} << 10;

    /// Room for `stagingSize` staged bytes and the pieces of reads of up to `readSize` bytes.
    RecordPieces(std::size_t stagingSize, std::size_t readSize) : RecordPieces({}, stagingSize, readSize) {}

    /// Stages into `inPlace`, memory the caller owns, or where that is empty into `stagingSize`
    /// bytes of its own. `inPlace` may overlap the bytes being added, as long as each lies at or
    /// after the place it is staged to: staging copies forward.
    RecordPieces(std::span<std::byte> inPlace, std::size_t stagingSize, std::size_t readSize)
        : owned_(inPlace.empty() ? std::make_unique<platform::PageBuffer>(stagingSize) : nullptr),
          staging_(inPlace.empty() ? owned_->bytes() : inPlace) {
        pieces_.reserve(2 * (readSize / directPieceSize) + 8);
    }

    void addData(std::span<const std::byte> data) {
        if (data.size() >= directPieceSize) {
            pieces_.push_back(data);
            size_ += data.size();
            lastIsStaged_ = false;
        } else {
            stage(data);
        }
    }

    /// Mark, index and check value; mark and index may be empty.
    void addTrailer(std::span<const std::byte> mark, std::span<const std::byte> index,
                    std::span<const std::byte> value) {
        stage(mark);
        stage(index);
        stage(value);
    }

    /// Bytes the pieces hold.
    std::size_t size() const { return size_; }

    /// Writes every piece in one gathered write and empties the list, whatever the outcome.
    Status writeTo(platform::OutputFile& output) { return emptied(output.writeAll(pieces_)); }

    /// writeTo for the first `count` bytes; the rest, at most a trailer's length, stays for the
    /// next write, staged on its own.
    Status writeFirst(platform::OutputFile& output, std::size_t count) {
        std::array<std::byte, longestTrailer> rest{};
        const std::size_t restSize = size_ - count;
        // More would mean the reads were sized wrongly; stopping shows it.
        if (count > size_ || restSize > rest.size()) std::abort();
        for (std::size_t taken = 0; taken < restSize;) {
            std::span<const std::byte>& last = pieces_.back();
            const std::size_t part = std::min(last.size(), restSize - taken);
            std::copy(last.end() - static_cast<std::ptrdiff_t>(part), last.end(),
                      rest.begin() + static_cast<std::ptrdiff_t>(restSize - taken - part));
            last = last.first(last.size() - part);
            if (last.empty()) pieces_.pop_back();
            taken += part;
        }
        Status written = emptied(output.writeAll(pieces_));
        stage(std::span<const std::byte>(rest.data(), restSize));
        return written;
    }

    /// Drops the first `skip` bytes, then keeps at most `keep` bytes.
    void trim(std::size_t skip, std::size_t keep) {
        const std::size_t end = skip + std::min(keep, size_);
        std::size_t at = 0;
        std::size_t kept = 0;
        for (const std::span<const std::byte> piece : pieces_) {
            const std::size_t from = std::max(at, skip) - at;
            const std::size_t to = std::min(at + piece.size(), end);
            if (to > at + from) pieces_[kept++] = piece.subspan(from, to - at - from);
            at += piece.size();
        }
        pieces_.resize(kept);
        size_ = std::min(size_ - std::min(size_, skip), keep);
        lastIsStaged_ = false;
    }

    /// writeTo from byte `offset` of the file on, leaving the file's position alone.
    platform::BytesWritten writeAt(platform::OutputFile& output, std::uint64_t offset) {
        platform::BytesWritten written = output.writeAt(offset, pieces_);
        written.status = emptied(std::move(written.status));
        return written;
    }

private:
    Status emptied(Status written) {
        pieces_.clear();
        staged_ = 0;
        size_ = 0;
        lastIsStaged_ = false;
        return written;
    }

    // The copies size their reads so that the staged bytes of one read always fit (see
    // RecordCutter::readSize, and inPlaceFor below). Bytes staged in place lie at or after
    // their place, which a forward copy allows.
    void stage(std::span<const std::byte> bytes) {
        if (bytes.empty()) return;
        // Overrunning would corrupt memory; stopping loudly shows the sizing fault instead.
        if (bytes.size() > staging_.size() - staged_) std::abort();
        std::byte* at = staging_.data() + staged_;
        std::copy(bytes.begin(), bytes.end(), at);
        staged_ += bytes.size();
        size_ += bytes.size();
        // Bytes staged one after the other form one piece.
        if (lastIsStaged_) {
            pieces_.back() = std::span<const std::byte>(pieces_.back().data(), pieces_.back().size() + bytes.size());
        } else {
            pieces_.emplace_back(at, bytes.size());
            lastIsStaged_ = true;
        }
    }

    std::unique_ptr<platform::PageBuffer> owned_;
    std::span<std::byte> staging_;
    std::size_t staged_ = 0;
    std::size_t size_ = 0;
    bool lastIsStaged_ = false;
    std::vector<std::span<const std::byte>> pieces_;
};

/// A read buffer that sections shorter than a page, staged whole with their trailers, are laid
/// out in place in: each read goes `readAt` bytes in, and its bytes are staged from the buffer's
/// start, after at most a trailer carried over from the write before. Byte j of a read is
/// staged at most (that trailer) + j + (the trailers staged before it) bytes in, never past
/// where it was read, as long as `readAt` holds the carried trailer and every trailer that
/// `stagingSize` bytes of records hold. No second buffer is faulted in, and the bytes stay
/// within one. Other layouts read at the buffer's start (`readAt` 0) and their pieces stage
/// the trailers in an area of their own (`stagingSize` 0 here).
struct InPlaceBuffer {
    std::size_t size;
    std::size_t readAt;
    std::size_t stagingSize;

    /// Where the reads go in `buffer`, of this size.
    std::span<std::byte> reads(platform::PageBuffer& buffer) const { return buffer.bytes().subspan(readAt); }
    /// What RecordPieces stages into in `buffer`: empty where the pieces stage on their own.
    std::span<std::byte> staging(platform::PageBuffer& buffer) const { return buffer.bytes().first(stagingSize); }
};

/// For records staged up to `stagingSize` bytes at once, from reads of up to `readSize` bytes.
inline InPlaceBuffer inPlaceFor(const record::RecordLayout& layout, std::size_t stagingSize, std::size_t readSize) {
    if (layout.sectionSize == 0 || layout.sectionSize >= RecordPieces::directPieceSize) return {readSize, 0, 0};
    const auto trailer = static_cast<std::size_t>(record::trailerSize(layout));
    // Whole records, and parts of two more at the ends.
    const std::size_t trailers = stagingSize / static_cast<std::size_t>(record::sectionRecordSize(layout)) + 2;
    // On a page, as every buffer a read fills (platform/page_buffer.h).
    constexpr std::size_t page = platform::PageBuffer::pageSize;
    const std::size_t readAt = (RecordPieces::longestTrailer + trailers * trailer + page - 1) / page * page;
    return {std::max(readAt + readSize, stagingSize), readAt, stagingSize};
}

}  // namespace lorvantele::upgrade

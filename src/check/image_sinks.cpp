/*
 * Takes an image piece by piece and either compares it with a second file or writes it out, each
 * through a buffer of its own. A comparison gets its pieces in image order and then finish(),
 * which looks for bytes left over in the other file. A writer gets its pieces and then commit(),
 * without which the gathered tail is not written.
 */
#include "check/image_sinks.h"

#include <algorithm>
#include <cstring>

#include "check/opened_file.h"
#include "check/range_check.h"

namespace lorvantele::check {

Result<ImageComparison> ImageComparison::open(const std::string& path) {
    Result<platform::InputFile> input = platform::InputFile::open(path);
    if (!input.ok()) return input.failure();
    std::optional<platform::FileStatus> state = input->status();
    if (state && (!state->regular || state->generated)) state.reset();
    return ImageComparison(std::move(*input), path, state);
}

bool ImageComparison::unchanged() const { return stillAsOpened(input_, path_, state_); }

Result<bool> ImageComparison::fill() {
    // Bytes not yet compared must be used up first, since a read overwrites the buffer from its
    // start.
    if (used_ < filled_) return true;
    const Result<platform::BytesRead> read = input_.read(buffer_->bytes());
    if (!read.ok()) return read.failure();
    filled_ = read->count;
    used_ = 0;
    return filled_ > 0;
}

Status ImageComparison::take(std::span<const std::byte> piece) {
    // Once a difference is noted, later pieces are accepted unread, so the first offset stands.
    while (!difference_ && !piece.empty()) {
        const Result<bool> filled = fill();
        if (!filled.ok()) return filled.failure();
        if (!*filled) {
            // The image file ended first: given_ stays empty and the difference lies at its
            // length.
            difference_ = offset_;
            inside_ = hexBytes(piece.first(1));
            return {};
        }
        // Compares only what both sides hold: with 300 bytes buffered, a piece of 1024 is compared
        // as 300, then 724 after a refill.
        const std::size_t size = std::min(piece.size(), filled_ - used_);
        const std::byte* given = buffer_->data() + used_;
        const auto [inside, other] = std::mismatch(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size), given);
        if (inside != piece.begin() + static_cast<std::ptrdiff_t>(size)) {
            const auto at = static_cast<std::size_t>(inside - piece.begin());
            // offset_ counts the bytes that matched before this round: at 4096, a mismatch at
            // index 10 gives 4106.
            difference_ = offset_ + at;
            inside_ = hexBytes(piece.subspan(at, 1));
            given_ = hexBytes(std::span(other, 1));
            return {};
        }
        used_ += size;
        offset_ += size;
        piece = piece.subspan(size);
    }
    return {};
}

Status ImageComparison::finish() {
    if (difference_) return {};
    const Result<bool> filled = fill();
    if (!filled.ok()) return filled.failure();
    if (!*filled) return {};
    // offset_ now equals the image's size: for an image of 3048 bytes and a file of 3050, the
    // difference is at 3048 and inside_ stays empty.
    difference_ = offset_;
    given_ = hexBytes(std::span(buffer_->data() + used_, 1));
    return {};
}

Result<ImageWriter> ImageWriter::open(const ExtractTarget& target) {
    if (target.path == "-") return ImageWriter(std::nullopt);
    Result<platform::NameInFolder> name = target.folder ? platform::NameInFolder::in(target.folder, target.path)
                                                        : platform::NameInFolder::of(target.path);
    if (!name.ok()) return name.failure();
    Result<platform::ReplacingFile> file = platform::ReplacingFile::create(std::move(*name));
    if (!file.ok()) return file.failure();
    return ImageWriter(std::move(*file));
}

Status ImageWriter::flush() {
    const std::span<const std::byte> bytes(buffer_->data(), filled_);
    // Emptied before the outcome is known, so bytes of a failed write cannot be written again by a
    // later call.
    filled_ = 0;
    Status written = file_ ? file_->writeAll(bytes) : platform::writeStdoutBytes(bytes);
    if (written.ok()) written_ += bytes.size();
    return written;
}

Status ImageWriter::take(std::span<const std::byte> piece) {
    while (!piece.empty()) {
        // A full buffer goes out only when more bytes arrive: 200000 bytes cause one write of
        // 131072 and leave 68928 for commit().
        if (filled_ == buffer_->size()) {
            if (Status flushed = flush(); !flushed.ok()) return flushed;
        }
        const std::size_t size = std::min(piece.size(), buffer_->size() - filled_);
        std::memcpy(buffer_->data() + filled_, piece.data(), size);
        filled_ += size;
        piece = piece.subspan(size);
    }
    return {};
}

Status ImageWriter::commit() {
    if (filled_ > 0) {
        if (Status flushed = flush(); !flushed.ok()) return flushed;
    }
    if (!file_) return {};
    return file_->commit();
}

}  // namespace lorvantele::check

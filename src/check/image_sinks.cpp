#include "check/image_sinks.h"

#include <algorithm>
#include <cstring>

#include "check/range_check.h"

namespace lorvantele::check {

std::optional<ImageComparison> ImageComparison::open(const std::string& path, Failure& failure) {
    std::optional<platform::InputFile> input = platform::InputFile::open(path, failure);
    if (!input) return std::nullopt;
    return ImageComparison(std::move(*input));
}

bool ImageComparison::fill() {
    if (used_ < filled_) return true;
    if (failure_) return false;
    const platform::ReadResult read = input_.read(buffer_->bytes());
    if (read.failure) failure_ = read.failure;
    filled_ = read.count;
    used_ = 0;
    return read.count > 0;
}

void ImageComparison::take(std::span<const std::byte> piece) {
    while (!difference_ && !piece.empty()) {
        if (!fill()) {
            difference_ = offset_;
            inside_ = hexBytes(piece.first(1));
            return;
        }
        const std::size_t size = std::min(piece.size(), filled_ - used_);
        const std::byte* given = buffer_->data() + used_;
        const auto [inside, other] = std::mismatch(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size), given);
        if (inside != piece.begin() + static_cast<std::ptrdiff_t>(size)) {
            const auto at = static_cast<std::size_t>(inside - piece.begin());
            difference_ = offset_ + at;
            inside_ = hexBytes(piece.subspan(at, 1));
            given_ = hexBytes(std::span(other, 1));
            return;
        }
        used_ += size;
        offset_ += size;
        piece = piece.subspan(size);
    }
}

void ImageComparison::finish() {
    if (difference_ || !fill()) return;
    difference_ = offset_;
    given_ = hexBytes(std::span(buffer_->data() + used_, 1));
}

std::optional<ImageWriter> ImageWriter::open(const std::string& path, Failure& failure) {
    if (path == "-") return ImageWriter(std::nullopt);
    std::optional<platform::ReplacingFile> file = platform::ReplacingFile::create(path, failure);
    if (!file) return std::nullopt;
    return ImageWriter(std::move(file));
}

bool ImageWriter::flush() {
    const std::span<const std::byte> bytes(buffer_->data(), filled_);
    filled_ = 0;
    failure_ = file_ ? file_->writeAll(bytes) : platform::writeStdoutBytes(bytes);
    return !failure_;
}

bool ImageWriter::take(std::span<const std::byte> piece) {
    while (!piece.empty()) {
        if (filled_ == buffer_->size() && !flush()) return false;
        const std::size_t size = std::min(piece.size(), buffer_->size() - filled_);
        std::memcpy(buffer_->data() + filled_, piece.data(), size);
        filled_ += size;
        piece = piece.subspan(size);
    }
    return true;
}

std::optional<Failure> ImageWriter::commit() {
    if (failure_) return failure_;
    if (filled_ > 0 && !flush()) return failure_;
    if (file_) return file_->commit();
    return std::nullopt;
}

}  // namespace lorvantele::check

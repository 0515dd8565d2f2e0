#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "check/extract_plan.h"
#include "platform/failure.h"
#include "platform/page_buffer.h"
#include "platform/result.h"
#include "platform/platform.h"

namespace lorvantele::check {

/// Compares the image inside a file, piece by piece, with an image file; notes the first byte
/// where they differ and keeps going, so the file is still checked to its end.
class ImageComparison {
public:
    static Result<ImageComparison> open(const std::string& path);

    /// Fails when the image file cannot be read: the comparison cannot go on.
    [[nodiscard]] Status take(std::span<const std::byte> piece);
    /// After the last piece: whether the image file ends where the image does.
    [[nodiscard]] Status finish();

    /// The offset of the first byte that differs (or where one of them ends), if any.
    const std::optional<std::uint64_t>& firstDifference() const { return difference_; }
    /// The bytes at the difference, image inside first, as hex ("" where it has ended).
    const std::string& insideByte() const { return inside_; }
    const std::string& givenByte() const { return given_; }
    /// Whether the image file is as it was at the open (a regular file: size, times, identity).
    bool unchanged() const;

private:
    ImageComparison(platform::InputFile input, std::string path, std::optional<platform::FileStatus> state)
        : input_(std::move(input)), path_(std::move(path)), state_(state),
          buffer_(std::make_unique<platform::PageBuffer>(bufferSize)) {}
    // Refills when empty; false at the end of the image file.
    Result<bool> fill();

    static constexpr std::size_t bufferSize = std::size_t{128} << 10;
    platform::InputFile input_;
    std::string path_;
    std::optional<platform::FileStatus> state_;  // only a regular file's, with a size to compare
    std::unique_ptr<platform::PageBuffer> buffer_;  // movable with the object
    std::size_t filled_ = 0;
    std::size_t used_ = 0;
    std::uint64_t offset_ = 0;
    std::optional<std::uint64_t> difference_;
    std::string inside_;
    std::string given_;
};

/// Where an extracted image goes: a file in the target's folder that nothing shows under the
/// target's name (or any other) until commit(), or standard output. Small pieces are gathered
/// into large writes. Destroyed uncommitted, it leaves nothing behind.
class ImageWriter {
public:
    /// `target` "-" is standard output; any other target was planned (a missing name or a
    /// regular file, clashing with no other file of the run).
    static Result<ImageWriter> open(const ExtractTarget& target);

    /// A write's failure, after which nothing more may be taken or committed.
    [[nodiscard]] Status take(std::span<const std::byte> piece);
    /// Writes what is left and puts the file under its name, replacing what carried it. Called
    /// only once the file checked and its image matched.
    [[nodiscard]] Status commit();
    /// Bytes that went out so far (gathered ones not counted).
    std::uint64_t bytesWritten() const { return written_; }

private:
    explicit ImageWriter(std::optional<platform::ReplacingFile> file)
        : file_(std::move(file)), buffer_(std::make_unique<platform::PageBuffer>(bufferSize)) {}
    Status flush();

    static constexpr std::size_t bufferSize = std::size_t{128} << 10;
    std::optional<platform::ReplacingFile> file_;  // none: standard output
    std::unique_ptr<platform::PageBuffer> buffer_;  // movable with the object
    std::size_t filled_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace lorvantele::check

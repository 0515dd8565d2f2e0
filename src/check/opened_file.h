#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/result.h"

namespace lorvantele::check {

/// A file the check reads, opened once for every pass, with its state at the open. Every pass
/// reads this one open file, so a file renamed over the name meanwhile is never read in its
/// place; the state taken again after the last read tells whether the file changed under the
/// passes, which a pass alone cannot see when the bytes it read were only briefly different.
/// Whether the file open as `input` is as `before` says, and `path` still leads to it; true
/// where nothing was known before (a pipe, a system that tells nothing).
bool stillAsOpened(const platform::InputFile& input, const std::string& path,
                   const std::optional<platform::FileStatus>& before);

class OpenedFile {
public:
    /// Refuses anything but a regular file ("not a regular file") before opening it, so that a
    /// FIFO cannot hold the check.
    static Result<OpenedFile> open(const std::string& path);

    const platform::InputFile& input() const { return input_; }
    /// The size at the open.
    std::uint64_t size() const { return state_ ? state_->size : size_; }
    /// Whether the size at the open is what a read gives: not for a file the system makes as it
    /// is read (procfs, sysfs: size 0, yet bytes), nor where the system tells nothing.
    bool sizeHolds() const { return state_ && !state_->generated; }

    /// Whether the file is as it was at the open: the same size, modification and change times,
    /// device and inode (Windows: volume and file id), and the name still leads to it. True
    /// where the system tells nothing of the open file.
    bool unchanged() const { return stillAsOpened(input_, path_, state_); }

private:
    OpenedFile(platform::InputFile input, std::string path, std::uint64_t size,
               std::optional<platform::FileStatus> state)
        : input_(std::move(input)), path_(std::move(path)), size_(size), state_(state) {}

    platform::InputFile input_;
    std::string path_;
    std::uint64_t size_;
    std::optional<platform::FileStatus> state_;
};

}  // namespace lorvantele::check

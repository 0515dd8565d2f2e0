#include "check/opened_file.h"

namespace lorvantele::check {

Result<OpenedFile> OpenedFile::open(const std::string& path) {
    const Result<platform::FileSize> size = platform::getFileSize(path);
    if (!size.ok()) return size.failure();
    if (!size->known) return Failure{"not a regular file"};
    Result<platform::InputFile> input = platform::InputFile::open(path);
    if (!input.ok()) return input.failure();
    std::optional<platform::FileStatus> state = input->status();
    // Renamed over between the status query and the open: the open file is the one checked.
    if (state && !state->regular) return Failure{"not a regular file"};
    return OpenedFile(std::move(*input), path, static_cast<std::uint64_t>(size->bytes), state);
}

bool stillAsOpened(const platform::InputFile& input, const std::string& path,
                   const std::optional<platform::FileStatus>& before) {
    if (!before) return true;
    const std::optional<platform::FileStatus> now = input.status();
    if (!now || *now != *before) return false;
    // Renamed over, or removed: what the name leads to is no longer the file read.
    const Result<platform::FileIdentity> named = platform::fileIdentity(path);
    return named.ok() && named->missingName.empty() && named->device == now->device && named->inode == now->inode;
}

}  // namespace lorvantele::check

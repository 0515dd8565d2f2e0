// POSIX implementation of the platform seam.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/platform.h"

namespace lorvantele::platform {
namespace {

Failure systemFailure(std::string_view operation, std::string_view paths, int error) {
    std::string text{operation};
    text += ' ';
    text += paths;
    text += ": ";
    text += std::strerror(error);
    return Failure{std::move(text)};
}

// Linux caps one read or write at a little under 2 GiB; ask for no more than 1 GiB at a time so
// every platform behaves alike.
constexpr std::size_t maxTransfer = std::size_t{1} << 30;

Status writeStream(int fd, std::string_view name, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), std::min(text.size(), maxTransfer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemFailure("write", name, errno);
        if (n == 0) return systemFailure("write", name, EIO);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Whether the open file is one the system makes up as it is read.
bool generatedFile(int fd) {
#if defined(__linux__)
    struct statfs system{};
    if (::fstatfs(fd, &system) != 0) return false;
    return system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC;
#else
    (void)fd;
    return false;
#endif
}

enum class Claim { Owned, Renamed };

// Takes the working file's lock, waiting for another run to let go of it. The lock belongs to
// the open file, so it lasts until the last descriptor of it is closed.
Result<Claim> claimWorkingFile(int fd, const std::string& path, const std::function<void()>& waiting,
                               bool& saidWaiting) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return systemFailure("lock", path, errno);
        if (!saidWaiting) {
            waiting();
            saidWaiting = true;
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return systemFailure("lock", path, errno);
    }
    // The run that held it may have renamed it to its final name meanwhile: that file is not
    // ours to empty.
    return nameLeadsTo(path, fd) ? Claim::Owned : Claim::Renamed;
}

}  // namespace

void OwnedHandle::closeQuietly() noexcept {
    if (value_ >= 0) ::close(static_cast<int>(value_));
}

Result<InputFile> InputFile::open(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return systemFailure("open", path, errno);
    struct stat status{};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        return systemFailure("open", path, EISDIR);
    }
    // The image is read once from start to end: let the kernel read ahead further.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return InputFile(OwnedHandle(fd, path));
}

Result<BytesRead> InputFile::read(std::span<std::byte> into) {
    for (;;) {
        const ssize_t n =
            ::read(static_cast<int>(file_.value()), into.data(), std::min(into.size(), maxTransfer));
        if (n > 0) return BytesRead{static_cast<std::size_t>(n), false};
        if (n == 0) return BytesRead{0, true};
        if (errno == EINTR) continue;
        return systemFailure("read", file_.path(), errno);
    }
}

Status InputFile::seek(std::uint64_t offset) {
    if (::lseek(static_cast<int>(file_.value()), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return systemFailure("seek", file_.path(), errno);
    }
    return {};
}

Result<BytesRead> InputFile::readAt(std::uint64_t offset, std::span<std::byte> into) const {
    for (;;) {
        const ssize_t n = ::pread(static_cast<int>(file_.value()), into.data(), std::min(into.size(), maxTransfer),
                                  static_cast<off_t>(offset));
        if (n > 0) return BytesRead{static_cast<std::size_t>(n), false};
        if (n == 0) return BytesRead{0, true};
        if (errno == EINTR) continue;
        return systemFailure("read", file_.path(), errno);
    }
}

#if defined(__linux__)
namespace {
// cachestat(2) came with Linux 6.5, after the C library's headers of this build; its number is
// the same on every architecture but Alpha.
#if defined(__NR_cachestat)
constexpr long cachestatCall = __NR_cachestat;
#elif defined(__alpha__)
constexpr long cachestatCall = 561;
#else
constexpr long cachestatCall = 451;
#endif
struct CachestatRange {
    std::uint64_t offset;
    std::uint64_t length;  // 0: to the end of the file
};
struct Cachestat {
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recentlyEvicted;
};
}  // namespace

std::optional<std::uint64_t> InputFile::pagesNotWrittenBack() const {
    CachestatRange range{0, 0};
    Cachestat pages{};
    // ENOSYS on an older kernel, EPERM under a filter that does not know the call, EOPNOTSUPP
    // for some kinds of file: none of them tells.
    if (::syscall(cachestatCall, static_cast<int>(file_.value()), &range, &pages, 0) != 0) return std::nullopt;
    return pages.dirty + pages.writeback;
}

Result<bool> cloneInto(const InputFile& image, OutputFile& output) {
    const int fd = static_cast<int>(output.file_.value());
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != 0) return false;
    // The system refuses to clone into a file open for appending.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return false;
    int rc;
    do {
        rc = ::ioctl(fd, FICLONE, static_cast<int>(image.file_.value()));
    } while (rc != 0 && errno == EINTR);
    const bool cloned = rc == 0;
    Result<bool> result = cloned;
    // A refused clone may have left part of the image behind on some file systems.
    if (!cloned && ::fstat(fd, &status) == 0 && status.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        result = systemFailure("truncate", output.file_.path(), errno);
    }
    // Every later write must go to the end, after the cloned bytes, never over them.
    if (::fcntl(fd, F_SETFL, flags) != 0 && result.ok()) {
        result = systemFailure("fcntl", output.file_.path(), errno);
    }
    return result;
}
#else
std::optional<std::uint64_t> InputFile::pagesNotWrittenBack() const { return std::nullopt; }

Result<bool> cloneInto(const InputFile&, OutputFile&) { return false; }
#endif

std::optional<FileStatus> InputFile::status() const {
    struct stat status{};
    if (::fstat(static_cast<int>(file_.value()), &status) != 0) return std::nullopt;
    return FileStatus{S_ISREG(status.st_mode),
                      static_cast<std::uint64_t>(status.st_size),
                      nanoseconds(status.st_mtim),
                      nanoseconds(status.st_ctim),
                      static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::uint64_t>(status.st_nlink),
                      S_ISREG(status.st_mode) && generatedFile(static_cast<int>(file_.value()))};
}

Result<OutputFile> OutputFile::openWorking(const std::string& path, const std::function<void()>& waiting) {
    const auto refuse = [&](std::string_view reason) { return Failure{"open " + path + ": " + std::string(reason)}; };
    bool saidWaiting = false;
    for (;;) {
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            // A link is never followed: it could lead the upgrade file over any file the user
            // may write. A FIFO, socket or device with nothing behind it answers ENXIO.
            if (errno == ELOOP) return refuse("is a symbolic link");
            if (errno == ENXIO) return refuse("not a regular file");
            return systemFailure("open", path, errno);
        }
        OwnedHandle file(fd, path);
        struct stat status{};
        if (::fstat(fd, &status) != 0) return systemFailure("open", path, errno);
        if (!S_ISREG(status.st_mode)) return refuse("not a regular file");
        ::fcntl(fd, F_SETFL, O_APPEND);  // writes may block from here on, as to any file

        const Result<Claim> claim = claimWorkingFile(fd, path, waiting, saidWaiting);
        if (!claim.ok()) return claim.failure();
        if (*claim == Claim::Renamed) continue;
        // Emptying a file with other names would destroy what those names hold.
        if (::fstat(fd, &status) == 0 && status.st_nlink > 1) return refuse("has other hard links");

        const int claimFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (claimFd < 0) return systemFailure("open", path, errno);
        return OutputFile(std::move(file), OwnedHandle(claimFd, path));
    }
}

Status OutputFile::truncate() {
    // A file that is already empty (the usual case: this run created it) is left alone. ext4
    // takes a truncation to size 0 as "replacing the contents" and then flushes the whole file
    // to disk at close, and the run would wait for the disk.
    struct stat status{};
    if (::fstat(static_cast<int>(file_.value()), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size == 0) {
        return {};
    }
    int rc;
    do {
        rc = ::ftruncate(static_cast<int>(file_.value()), 0);
    } while (rc != 0 && errno == EINTR);
    // A character device such as /dev/null cannot be truncated, and needs not be.
    if (rc != 0 && errno != EINVAL) return systemFailure("truncate", file_.path(), errno);
    return {};
}

Status OutputFile::writeAll(std::span<const std::byte> data) {
    const std::span<const std::byte> pieces[] = {data};
    return writeAll(pieces);
}

Status OutputFile::writeAll(std::span<const std::span<const std::byte>> pieces) {
    // Gather up to IOV_MAX pieces per call; a partial write resumes inside the piece it cut.
    constexpr std::size_t maxPieces = IOV_MAX;
    iovec vectors[maxPieces];
    std::size_t next = 0;        // first piece not yet handed to the kernel in full
    std::size_t skipInNext = 0;  // bytes of that piece already written
    while (next < pieces.size()) {
        std::size_t count = 0;
        std::size_t total = 0;
        for (std::size_t i = next; i < pieces.size() && count < maxPieces && total < maxTransfer;
             ++i) {
            const std::size_t skip = i == next ? skipInNext : 0;
            const std::size_t length = std::min(pieces[i].size() - skip, maxTransfer - total);
            if (length == 0) continue;
            vectors[count].iov_base = const_cast<std::byte*>(pieces[i].data() + skip);
            vectors[count].iov_len = length;
            ++count;
            total += length;
        }
        if (count == 0) break;  // only empty pieces were left
        const ssize_t n = ::writev(static_cast<int>(file_.value()), vectors, static_cast<int>(count));
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemFailure("write", file_.path(), errno);
        }
        if (n == 0) return systemFailure("write", file_.path(), EIO);
        auto written = static_cast<std::size_t>(n);
        while (next < pieces.size()) {
            const std::size_t left = pieces[next].size() - skipInNext;
            if (written < left) {
                skipInNext += written;
                break;
            }
            written -= left;
            ++next;
            skipInNext = 0;
        }
    }
    return {};
}

Status OutputFile::close() {
    const int fd = static_cast<int>(file_.release());
    if (fd < 0) return {};
    // After a failed close(2) the descriptor is gone on Linux; retrying could close another's.
    if (::close(fd) != 0 && errno != EINTR) return systemFailure("close", file_.path(), errno);
    return {};
}

namespace {

// The folder a file of `path` lies in, for its temporary and for its identity when missing.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Temporary names a signal must not leave behind. The handler reads them, so they live in
// fixed storage, each slot marked in use only once its name is complete.
constexpr int temporarySlots = 4;
char temporaryNames[temporarySlots][PATH_MAX];
volatile sig_atomic_t temporaryInUse[temporarySlots];
constexpr int cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporariesAndDie(int signal) {
    for (int slot = 0; slot < temporarySlots; ++slot) {
        if (temporaryInUse[slot]) ::unlink(temporaryNames[slot]);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Installs the handler for the signals that end a run, except those the caller chose to ignore
// (nohup), once.
void catchEndingSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal : cleanupSignals) {
        struct sigaction current{};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action{};
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset(&action.sa_mask);
        for (const int other : cleanupSignals) sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
}

// The slot that holds `name` from now on, or -1 when there is none to spare.
int rememberTemporary(const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
    catchEndingSignals();
    for (int slot = 0; slot < temporarySlots; ++slot) {
        if (temporaryInUse[slot]) continue;
        std::memcpy(temporaryNames[slot], name.c_str(), name.size() + 1);
        temporaryInUse[slot] = 1;
        return slot;
    }
    return -1;
}

void forgetTemporary(const std::string& name) {
    for (int slot = 0; slot < temporarySlots; ++slot) {
        if (temporaryInUse[slot] && name == temporaryNames[slot]) temporaryInUse[slot] = 0;
    }
}

std::string temporaryName(const std::string& target, int attempt) {
    return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// Creates a named temporary beside `target`, remembered for the signals.
int createNamedTemporary(const std::string& target, std::string& name, int& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryName(target, attempt);
        // Remembered before it exists, so no moment goes by when a signal would leave it.
        rememberTemporary(name);
        int fd;
        do {
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return fd;
        error = errno;
        forgetTemporary(name);
        if (error != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

namespace {

// Names the unnamed file open as `file` `target`: a fresh name of its own, renamed onto the
// target. Failures name the target only.
Status nameUnnamedFile(std::intptr_t file, const std::string& target) {
    std::variant<FreshName, FreshName::Refusal> fresh = FreshName::link(file, target);
    auto* name = std::get_if<FreshName>(&fresh);
    if (!name) return systemFailure("link", target, EOPNOTSUPP);
    // Between the link and the rename the file has a name a signal could leave behind.
    const std::string linked = name->path();
    rememberTemporary(linked);
    const std::string shownAs = "image";
    const Status renamed = name->renameOnto(target, shownAs);
    forgetTemporary(linked);
    if (renamed.ok()) return {};
    const std::string& text = renamed.failure().text;
    const std::size_t said = ("rename " + shownAs + " " + target + ": ").size();
    return Failure{"rename " + target + ": " + text.substr(std::min(said, text.size()))};
}

}  // namespace

Result<ReplacingFile> ReplacingFile::create(const std::string& target) {
    int fd = -1;
#ifdef O_TMPFILE
    // An unnamed file is named through /proc; without it, a named temporary from the start.
    if (::access("/proc/self/fd", X_OK) == 0) {
        do {
            fd = ::open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return ReplacingFile(OwnedHandle(fd, target), target, std::string());
        // File systems without unnamed files say so in one of these ways; anything else (no
        // such folder, no permission) is the answer for a named file too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return systemFailure("open", target, errno);
    }
#endif
    std::string temporary;
    int error = 0;
    fd = createNamedTemporary(target, temporary, error);
    if (fd < 0) return systemFailure("open", target, error);
    return ReplacingFile(OwnedHandle(fd, target), target, temporary);
}

ReplacingFile::~ReplacingFile() {
    file_ = OwnedHandle(OwnedHandle::none, {});
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    forgetTemporary(temporary_);
}

Status ReplacingFile::writeAll(std::span<const std::byte> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(static_cast<int>(file_.value()), data.data(), std::min(data.size(), maxTransfer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemFailure("write", target_, errno);
        if (n == 0) return systemFailure("write", target_, EIO);
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status ReplacingFile::commit() {
    if (temporary_.empty()) {
        if (Status named = nameUnnamedFile(file_.value(), target_); !named.ok()) return named;
    } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return systemFailure("rename", target_, errno);
    } else {
        forgetTemporary(temporary_);
        temporary_.clear();
    }
    // Named now: a failed close (a delayed write error) still fails the extraction.
    const int fd = static_cast<int>(file_.release());
    if (::close(fd) != 0 && errno != EINTR) return systemFailure("close", target_, errno);
    return {};
}

Result<EntryKind> pathEntry(const std::string& path) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return EntryKind::Missing;
        return systemFailure("stat", path, errno);
    }
    const mode_t mode = status.st_mode;
    if (S_ISREG(mode)) return EntryKind::RegularFile;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::SymbolicLink;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::Device;
    if (S_ISFIFO(mode)) return EntryKind::Fifo;
    if (S_ISSOCK(mode)) return EntryKind::Socket;
    return EntryKind::Other;
}

Result<FileIdentity> fileIdentity(const std::string& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) == 0) {
        return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), {}};
    }
    if (errno != ENOENT) return systemFailure("stat", path, errno);
    // A missing file is its folder and its name in it; names compare byte for byte.
    const std::string folder = folderOf(path);
    if (::stat(folder.c_str(), &status) != 0) return systemFailure("stat", folder, errno);
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1)};
}

void reportFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

Status writeStdoutBytes(std::span<const std::byte> data) {
    return writeStream(STDOUT_FILENO, "-", std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Result<FileSize> getFileSize(const std::string& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) return systemFailure("stat", path, errno);
    if (S_ISREG(status.st_mode)) return FileSize{static_cast<std::int64_t>(status.st_size), true};
    return FileSize{0, false};
}

bool sameFile(const InputFile& input, const OutputFile& output) {
    struct stat in{}, out{};
    if (::fstat(static_cast<int>(input.file_.value()), &in) != 0 || ::fstat(static_cast<int>(output.file_.value()), &out) != 0) {
        return false;
    }
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

namespace {

// Holds back the signals that end a run from a terminal or a job controller while a file has
// two names: cut off there, a run would leave the working name with a second link, which the
// next run refuses as "has other hard links". They arrive as soon as the object goes away.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t ending;
        ::sigemptyset(&ending);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaddset(&ending, signal);
        held_ = ::pthread_sigmask(SIG_BLOCK, &ending, &before_) == 0;
    }
    ~EndingSignalsHeld() {
        if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t before_{};
    bool held_ = false;
};

Failure lostFile(const std::string& working, const std::string& to, std::string_view which) {
    return Failure{"rename " + working + " " + to + ": the " + std::string(which) +
                   " name no longer leads to this run's file"};
}

}  // namespace

Status OutputFile::checkName(const std::string& to) const {
    // A removed name leaves a link count of 0; another file may meanwhile carry the name.
    struct stat open{};
    const int fd = static_cast<int>(claim_.value());
    if (::fstat(fd, &open) != 0 || open.st_nlink == 0 || !nameLeadsTo(claim_.path(), fd)) {
        return lostFile(claim_.path(), to, "working");
    }
    return {};
}

Result<Status> OutputFile::renameTo(const std::string& to) {
    const std::string& working = claim_.path();
    const int fd = static_cast<int>(claim_.value());
    const EndingSignalsHeld held;
    std::variant<FreshName, FreshName::Refusal> fresh = FreshName::link(fd, working);
    if (auto* name = std::get_if<FreshName>(&fresh)) {
        if (Status renamed = name->renameOnto(to, working); !renamed.ok()) return renamed;
        // Until the working name goes, the file has two names, and a run that opens the working
        // name now waits for the lock; once it gets it, the name leads to no file of its own and
        // it starts over, so it never sees the second name. A working name that leads elsewhere
        // by now is another's and stays.
        if (nameLeadsTo(working, fd) && ::unlink(working.c_str()) != 0) {
            return Status(systemFailure("rename", working + " " + to, errno));
        }
    } else if (std::get<FreshName::Refusal>(fresh) == FreshName::Refusal::NoNameLeft) {
        return lostFile(working, to, "working");
    } else if (Status renamed = renameReplacing(working, to); !renamed.ok()) {
        return renamed;
    }
    // The final name must now lead to this file. Without a name of its own the rename went by
    // the working name, which another process may have replaced at the last instant: that is
    // found here, not prevented.
    if (!nameLeadsTo(to, fd)) return lostFile(working, to, "final");
    return Status();
}

std::variant<FreshName, FreshName::Refusal> FreshName::link(std::intptr_t file, const std::string& beside) {
    const int fd = static_cast<int>(file);
    const std::string open = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate =
            beside + ".link-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (::linkat(AT_FDCWD, open.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return FreshName(candidate);
        }
        if (errno == EEXIST) continue;
        // ENOENT stands for a file that cannot be linked, and for no /proc.
        const int error = errno;
        struct stat status{};
        if (error == ENOENT && ::fstat(fd, &status) == 0 && status.st_nlink == 0 &&
            ::access("/proc/self/fd", F_OK) == 0) {
            return Refusal::NoNameLeft;
        }
        return Refusal::Unsupported;
    }
    return Refusal::Unsupported;
}

FreshName::~FreshName() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

Status FreshName::renameOnto(const std::string& target, std::string_view shownAs) {
    if (std::rename(path_.c_str(), target.c_str()) != 0) {
        return systemFailure("rename", std::string(shownAs) + " " + target, errno);
    }
    // A rename between two names of one file succeeds and leaves both.
    struct stat left{};
    if (::lstat(path_.c_str(), &left) == 0) ::unlink(path_.c_str());
    path_.clear();
    return {};
}

bool nameLeadsTo(const std::string& path, std::intptr_t file) {
    struct stat named{}, open{};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(static_cast<int>(file), &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

Status renameReplacing(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return systemFailure("rename", from + " " + to, errno);
    }
    return {};
}

MissingStreams prepareProcess() {
    MissingStreams missing;
    bool* const flags[] = {&missing.input, &missing.output, &missing.error};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        *flags[fd] = true;
        // open() hands out the lowest free descriptor: this one.
        ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
    ::signal(SIGPIPE, SIG_IGN);
    return missing;
}

Status writeStdout(std::string_view text) { return writeStream(STDOUT_FILENO, "standard output", text); }
Status writeStderr(std::string_view text) { return writeStream(STDERR_FILENO, "standard error", text); }

std::string_view charactersBarredFromNames() { return std::string_view("\0", 1); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace lorvantele::platform

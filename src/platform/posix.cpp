// POSIX implementation of the platform seam.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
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
Result<Claim> claimWorkingFile(int fd, const NameInFolder& working, const std::function<void()>& waiting,
                               bool& saidWaiting) {
    const std::string& path = working.shownAs;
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
    return nameLeadsTo(*working.folder, working.name, fd) ? Claim::Owned : Claim::Renamed;
}

int folderFd(const OpenFolder& folder) { return static_cast<int>(folder.value()); }

// A path's folder and its last element; "." for a path without a folder.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string newFreshName() {
    static constexpr char digits[] = "0123456789abcdef";
    // Random, so that runs seldom meet; a name taken is tried again, so the process id, a
    // counter and the clock do where the system gives no random bytes.
    static std::uint64_t counter = 0;
    std::uint64_t bits = 0;
    if (::getentropy(&bits, sizeof bits) != 0) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits = (static_cast<std::uint64_t>(::getpid()) << 40) ^ (++counter << 32) ^
               static_cast<std::uint64_t>(nanoseconds(now));
    }
    std::string name = ".lv-";
    for (int i = 0; i < 16; ++i, bits >>= 4) name += digits[bits & 15];
    return name;
}

// Calls `each` with every name in the folder; nothing when it cannot be listed.
void forEachName(const OpenFolder& folder, const std::function<void(const std::string&)>& each) {
    const int listed = ::openat(folderFd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* const entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) each(entry->d_name);
    ::closedir(entries);
}

// The tag as the builder writes it: 8 lowercase hex digits.
bool isHexTag(std::string_view text) {
    return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

enum class Leftovers { None, FileFinished };

// With the working file's lock held, which a live run holds for as long as its file has a
// second name of the run's own, such a name that leads to this very file was left by a run
// cut off in its rename. A fresh name goes; a final name means that run finished the file.
Leftovers removeLeftoverNames(const NameInFolder& working, int fd) {
    struct stat open{};
    if (::fstat(fd, &open) != 0) return Leftovers::None;
    const std::string finalPrefix = working.name + "[";
    Leftovers found = Leftovers::None;
    forEachName(*working.folder, [&](const std::string& name) {
        const bool fresh = isFreshName(name);
        const bool final = name.size() == finalPrefix.size() + 9 && name.starts_with(finalPrefix) &&
                           name.back() == ']' && isHexTag(std::string_view(name).substr(finalPrefix.size(), 8));
        if (!fresh && !final) return;
        struct stat named{};
        if (::fstatat(folderFd(*working.folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != open.st_dev || named.st_ino != open.st_ino) {
            return;
        }
        if (fresh) ::unlinkat(folderFd(*working.folder), name.c_str(), 0);
        if (final) found = Leftovers::FileFinished;
    });
    return found;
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
    Result<NameInFolder> working = NameInFolder::of(path);
    if (!working.ok()) return working.failure();
    const int folder = folderFd(*working->folder);
    bool saidWaiting = false;
    for (;;) {
        int fd;
        do {
            fd = ::openat(folder, working->name.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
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

        const Result<Claim> claim = claimWorkingFile(fd, *working, waiting, saidWaiting);
        if (!claim.ok()) return claim.failure();
        if (*claim == Claim::Renamed) continue;
        if (::fstat(fd, &status) == 0 && status.st_nlink > 1 &&
            removeLeftoverNames(*working, fd) == Leftovers::FileFinished) {
            // The working name is all that is left of a finished run: this run starts anew.
            if (nameLeadsTo(*working->folder, working->name, fd)) ::unlinkat(folder, working->name.c_str(), 0);
            continue;
        }
        // Emptying a file with other names would destroy what those names hold.
        if (::fstat(fd, &status) == 0 && status.st_nlink > 1) return refuse("has other hard links");

        const int claimFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (claimFd < 0) return systemFailure("open", path, errno);
        return OutputFile(std::move(file), OwnedHandle(claimFd, path), std::move(*working));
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

namespace {

// Gathers up to IOV_MAX pieces per call; a partial write resumes inside the piece it cut. At
// the file's position, or from byte `at` on, leaving the position alone.
BytesWritten writePieces(int fd, const std::string& path, std::span<const std::span<const std::byte>> pieces,
                         std::optional<std::uint64_t> at) {
    BytesWritten done;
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
        const ssize_t n = at ? ::pwritev(fd, vectors, static_cast<int>(count), static_cast<off_t>(*at + done.count))
                             : ::writev(fd, vectors, static_cast<int>(count));
        if (n < 0) {
            if (errno == EINTR) continue;
            done.status = systemFailure("write", path, errno);
            return done;
        }
        if (n == 0) {
            done.status = systemFailure("write", path, EIO);
            return done;
        }
        auto written = static_cast<std::size_t>(n);
        done.count += written;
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
    return done;
}

}  // namespace

Status OutputFile::writeAll(std::span<const std::span<const std::byte>> pieces) {
    return writePieces(static_cast<int>(file_.value()), file_.path(), pieces, std::nullopt).status;
}

BytesWritten OutputFile::writeAt(std::uint64_t offset, std::span<const std::span<const std::byte>> pieces) {
    const int fd = static_cast<int>(file_.value());
    // A file open for appending would take every write at its end, whatever the offset.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_APPEND) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)) {
        return {0, systemFailure("write", file_.path(), errno)};
    }
    return writePieces(fd, file_.path(), pieces, offset);
}

Status OutputFile::endAt(std::uint64_t size) {
    const int fd = static_cast<int>(file_.value());
    struct stat status{};
    if (::fstat(fd, &status) != 0) return systemFailure("truncate", file_.path(), errno);
    if (static_cast<std::uint64_t>(status.st_size) != size) {
        int rc;
        do {
            rc = ::ftruncate(fd, static_cast<off_t>(size));
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return systemFailure("truncate", file_.path(), errno);
    }
    if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) return systemFailure("seek", file_.path(), errno);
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

// The folder a file of `path` lies in, for its identity when missing.
std::string folderOf(const std::string& path) { return splitPath(path).first; }

// Fresh names a signal must not leave behind. The handler reads them, so they live in fixed
// storage, each slot marked in use only once its name is complete.
struct TemporarySlot {
    int folder;
    char name[32];
};
constexpr int temporarySlots = 4;
TemporarySlot temporaryNames[temporarySlots];
volatile sig_atomic_t temporaryInUse[temporarySlots];
constexpr int cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporariesAndDie(int signal) {
    for (int slot = 0; slot < temporarySlots; ++slot) {
        if (temporaryInUse[slot]) ::unlinkat(temporaryNames[slot].folder, temporaryNames[slot].name, 0);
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

// Remembers the fresh name `name` in `folder` until it is forgotten, when a slot is free.
void rememberTemporary(int folder, const std::string& name) {
    if (name.size() >= sizeof temporaryNames[0].name) return;
    catchEndingSignals();
    for (int slot = 0; slot < temporarySlots; ++slot) {
        if (temporaryInUse[slot]) continue;
        temporaryNames[slot].folder = folder;
        std::memcpy(temporaryNames[slot].name, name.c_str(), name.size() + 1);
        temporaryInUse[slot] = 1;
        return;
    }
}

void forgetTemporary(int folder, const std::string& name) {
    for (int slot = 0; slot < temporarySlots; ++slot) {
        if (temporaryInUse[slot] && temporaryNames[slot].folder == folder && name == temporaryNames[slot].name) {
            temporaryInUse[slot] = 0;
        }
    }
}

// The lock a live run holds on its file from the start: a fresh name of a file no one holds
// it on is a leftover. A file system without locks leaves only the kill's leftovers in place.
void lockForLife(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
}

// Removes the fresh names in `folder` that runs cut off by a kill left: a regular file with no
// other name that no live run holds.
void removeLeftoverFreshNames(const OpenFolder& folder) {
    const int at = folderFd(folder);
    forEachName(folder, [&](const std::string& name) {
        struct stat named{};
        if (!isFreshName(name) || ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_nlink != 1) {
            return;
        }
        const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && nameLeadsTo(folder, name, fd)) ::unlinkat(at, name.c_str(), 0);
        ::close(fd);
    });
}

// Creates a file under a fresh name in `folder`, locked and remembered for the signals.
int createFreshFile(const OpenFolder& folder, std::string& name, int& error) {
    const int at = folderFd(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = newFreshName();
        // Remembered before it exists, so no moment goes by when a signal would leave it.
        rememberTemporary(at, name);
        int fd;
        do {
            fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        error = errno;
        if (fd >= 0) {
            lockForLife(fd);
            // Another run's sweep may have taken the name in the instant before the lock.
            if (nameLeadsTo(folder, name, fd)) return fd;
            ::close(fd);
            error = EEXIST;
        }
        forgetTemporary(at, name);
        if (error != EEXIST) return -1;
    }
    return -1;
}

// Gives a file that will replace `target` the old file's permission bits, and its owner where
// this process may set it; a set-user or set-group bit stays only with its owner.
void keepPermissions(int fd, const NameInFolder& target) {
    struct stat old{};
    if (::fstatat(folderFd(*target.folder), target.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(old.st_mode)) {
        return;
    }
    const bool sameOwner = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    static_cast<void>(::fchmod(fd, old.st_mode & (sameOwner ? 07777 : 0777)));
}

void reachStep(const LandingHook& hook, LandingStep step) {
    if (hook) hook(step);
}

// Names the unnamed file open as `file` `target`: under the target's name at once when no file
// carries it, else a fresh name of its own renamed onto the target. Failures name the target.
Status nameUnnamedFile(std::intptr_t file, const NameInFolder& target, const LandingHook& hook) {
    const int at = folderFd(*target.folder);
    const std::string open = "/proc/self/fd/" + std::to_string(file);
    if (::linkat(AT_FDCWD, open.c_str(), at, target.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        reachStep(hook, LandingStep::FinalNameTaken);
        return {};
    }
    if (errno != EEXIST) return systemFailure("link", target.shownAs, errno);
    std::variant<FreshName, FreshName::Refusal> fresh = FreshName::link(file, target.folder);
    auto* name = std::get_if<FreshName>(&fresh);
    if (!name) return systemFailure("link", target.shownAs, EOPNOTSUPP);
    // Between the link and the rename the file has a name a signal could leave behind.
    const std::string linked = name->name();
    rememberTemporary(at, linked);
    reachStep(hook, LandingStep::FreshNameLinked);
    const Status renamed = name->renameOnto(target.name, target.shownAs);
    forgetTemporary(at, linked);
    if (!renamed.ok()) return renamed;
    reachStep(hook, LandingStep::FinalNameTaken);
    return {};
}

}  // namespace

bool isFreshName(std::string_view name) {
    return name.size() == 20 && name.starts_with(".lv-") &&
           name.find_first_not_of("0123456789abcdef", 4) == std::string_view::npos;
}

Result<std::shared_ptr<const OpenFolder>> OpenFolder::of(const std::string& path) {
    const std::string folder = splitPath(path).first;
#if defined(O_PATH)
    // Only a place to name files in: neither reading nor listing it is needed.
    constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    int fd;
    do {
        fd = ::open(folder.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return systemFailure("open", folder, errno);
    return std::make_shared<const OpenFolder>(OwnedHandle(fd, folder));
}

Result<NameInFolder> NameInFolder::of(const std::string& path) {
    Result<std::shared_ptr<const OpenFolder>> folder = OpenFolder::of(path);
    if (!folder.ok()) return folder.failure();
    return in(std::move(*folder), path);
}

NameInFolder NameInFolder::in(std::shared_ptr<const OpenFolder> folder, const std::string& path) {
    return NameInFolder{std::move(folder), splitPath(path).second, path};
}

Result<ReplacingFile> ReplacingFile::create(NameInFolder target) {
    removeLeftoverFreshNames(*target.folder);
    const int at = folderFd(*target.folder);
    int fd = -1;
#ifdef O_TMPFILE
    // An unnamed file is named through /proc; without it, a named temporary from the start.
    if (::access("/proc/self/fd", X_OK) == 0) {
        do {
            fd = ::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            lockForLife(fd);
            OwnedHandle file(fd, target.shownAs);
            return ReplacingFile(std::move(file), std::move(target), std::string());
        }
        // File systems without unnamed files say so in one of these ways; anything else (no
        // such folder, no permission) is the answer for a named file too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return systemFailure("open", target.shownAs, errno);
        }
    }
#endif
    std::string temporary;
    int error = 0;
    fd = createFreshFile(*target.folder, temporary, error);
    if (fd < 0) return systemFailure("open", target.shownAs, error);
    OwnedHandle file(fd, target.shownAs);
    return ReplacingFile(std::move(file), std::move(target), temporary);
}

ReplacingFile::~ReplacingFile() {
    file_ = OwnedHandle(OwnedHandle::none, {});
    if (temporary_.empty()) return;
    const int at = folderFd(*target_.folder);
    ::unlinkat(at, temporary_.c_str(), 0);
    forgetTemporary(at, temporary_);
}

Status ReplacingFile::writeAll(std::span<const std::byte> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(static_cast<int>(file_.value()), data.data(), std::min(data.size(), maxTransfer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemFailure("write", target_.shownAs, errno);
        if (n == 0) return systemFailure("write", target_.shownAs, EIO);
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status ReplacingFile::commit(const LandingHook& hook) {
    const int at = folderFd(*target_.folder);
    keepPermissions(static_cast<int>(file_.value()), target_);
    if (temporary_.empty()) {
        if (Status named = nameUnnamedFile(file_.value(), target_, hook); !named.ok()) return named;
    } else {
        reachStep(hook, LandingStep::FreshNameLinked);
        if (::renameat(at, temporary_.c_str(), at, target_.name.c_str()) != 0) {
            return systemFailure("rename", target_.shownAs, errno);
        }
        forgetTemporary(at, temporary_);
        temporary_.clear();
        reachStep(hook, LandingStep::FinalNameTaken);
    }
    // Named now: a failed close (a delayed write error) still fails the extraction.
    const int fd = static_cast<int>(file_.release());
    if (::close(fd) != 0 && errno != EINTR) return systemFailure("close", target_.shownAs, errno);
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
// two names: cut off there, a run would leave the second name for the next run to remove. They
// arrive as soon as the object goes away; only SIGKILL can leave the name.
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
    if (::fstat(fd, &open) != 0 || open.st_nlink == 0 || !nameLeadsTo(*working_.folder, working_.name, fd)) {
        return lostFile(claim_.path(), to, "working");
    }
    return {};
}

Result<Status> OutputFile::renameTo(const std::string& to, const LandingHook& hook) {
    const std::string& working = claim_.path();
    const OpenFolder& folder = *working_.folder;
    const std::string toName = splitPath(to).second;
    const std::string shown = working + " " + to;
    const int fd = static_cast<int>(claim_.value());
    const EndingSignalsHeld held;
    std::variant<FreshName, FreshName::Refusal> fresh = FreshName::link(fd, working_.folder);
    if (auto* name = std::get_if<FreshName>(&fresh)) {
        reachStep(hook, LandingStep::FreshNameLinked);
        if (Status renamed = name->renameOnto(toName, shown); !renamed.ok()) return renamed;
        reachStep(hook, LandingStep::FinalNameTaken);
        // Until the working name goes, the file has two names, and a run that opens the working
        // name now waits for the lock; once it gets it, the name leads to no file of its own and
        // it starts over, so it never sees the second name. A working name that leads elsewhere
        // by now is another's and stays.
        if (nameLeadsTo(folder, working_.name, fd) && ::unlinkat(folderFd(folder), working_.name.c_str(), 0) != 0) {
            return Status(systemFailure("rename", shown, errno));
        }
    } else if (std::get<FreshName::Refusal>(fresh) == FreshName::Refusal::NoNameLeft) {
        return lostFile(working, to, "working");
    } else if (::renameat(folderFd(folder), working_.name.c_str(), folderFd(folder), toName.c_str()) != 0) {
        return Status(systemFailure("rename", shown, errno));
    } else {
        reachStep(hook, LandingStep::FinalNameTaken);
    }
    // The final name must now lead to this file. Without a name of its own the rename went by
    // the working name, which another process may have replaced at the last instant: that is
    // found here, not prevented.
    if (!nameLeadsTo(folder, toName, fd)) return lostFile(working, to, "final");
    return Status();
}

std::variant<FreshName, FreshName::Refusal> FreshName::link(std::intptr_t file, std::shared_ptr<const OpenFolder> folder) {
    const int fd = static_cast<int>(file);
    const std::string open = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = newFreshName();
        if (::linkat(AT_FDCWD, open.c_str(), folderFd(*folder), candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return FreshName(std::move(folder), std::move(candidate), file);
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
    if (!name_.empty()) ::unlinkat(folderFd(*folder_), name_.c_str(), 0);
}

// On ext4 a rename over a file first starts writing the renamed file back, and then, the old
// file's last name gone, waits for the disk to discard the old file's blocks behind that write.
// Swapping the two names and removing the old file under the fresh one lets the discard go to an
// idle disk; the write-back is then started as the rename would have started it. Only over a
// plain file: a swap would as well exchange a folder, a link or anything else.
bool FreshName::swapOnto(const std::string& target) {
    const int at = folderFd(*folder_);
    struct statfs system{};
    struct stat old{};
    if (::fstatfs(at, &system) != 0 || system.f_type != EXT4_SUPER_MAGIC ||
        ::fstatat(at, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode) ||
        ::renameat2(at, name_.c_str(), at, target.c_str(), RENAME_EXCHANGE) != 0) {
        return false;
    }
    // Something else took the target's name between the look and the swap: swapped back, the
    // rename decides as it would have.
    struct stat swapped{};
    if (::fstatat(at, name_.c_str(), &swapped, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(swapped.st_mode)) {
        return ::renameat2(at, name_.c_str(), at, target.c_str(), RENAME_EXCHANGE) != 0;
    }
    // Held open, the old file outlives its name by the time its blocks take to discard, so the
    // name goes at once and the old file sits under the fresh name for an instant only. Two names
    // of one file swap to the same two names; removing the fresh one leaves the other.
    const int oldFile = ::openat(at, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (::unlinkat(at, name_.c_str(), 0) == 0) name_.clear();
    if (oldFile >= 0) ::close(oldFile);
    static_cast<void>(::sync_file_range(static_cast<int>(file_), 0, 0, SYNC_FILE_RANGE_WRITE));
    return true;
}

Status FreshName::renameOnto(const std::string& target, std::string_view shownAs) {
    if (swapOnto(target)) return {};
    const int at = folderFd(*folder_);
    if (::renameat(at, name_.c_str(), at, target.c_str()) != 0) return systemFailure("rename", shownAs, errno);
    // A rename between two names of one file succeeds and leaves both.
    struct stat left{};
    if (::fstatat(at, name_.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) ::unlinkat(at, name_.c_str(), 0);
    name_.clear();
    return {};
}

bool nameLeadsTo(const std::string& path, std::intptr_t file) {
    struct stat named{}, open{};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(static_cast<int>(file), &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool nameLeadsTo(const OpenFolder& folder, const std::string& name, std::intptr_t file) {
    struct stat named{}, open{};
    return ::fstatat(folderFd(folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(static_cast<int>(file), &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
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

bool writesSideBySide() { return true; }

std::string_view charactersBarredFromNames() { return std::string_view("\0", 1); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace lorvantele::platform

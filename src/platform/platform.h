#pragma once

// The thin seam between the tool's logic and the operating system. Everything above it is the
// same on every platform; posix.cpp and win32.cpp each implement this header once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace lorvantele::platform {

/// What one read request brought: the bytes that came back, or end of file.
struct BytesRead {
    std::size_t count = 0;
    bool endOfFile = false;
};

/// How far a write at a position got: all of it, or the bytes written before it failed.
struct BytesWritten {
    std::uint64_t count = 0;
    Status status;
};

/// A file the system opened, with the path it was opened by; closed when it goes away.
class OwnedHandle {
public:
    /// No file: the invalid handle value of both POSIX (-1) and Windows.
    static constexpr std::intptr_t none = -1;

    OwnedHandle(std::intptr_t value, std::string path) : value_(value), path_(std::move(path)) {}
    OwnedHandle(OwnedHandle&& other) noexcept
        : value_(std::exchange(other.value_, none)), path_(std::move(other.path_)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            closeQuietly();
            value_ = std::exchange(other.value_, none);
            path_ = std::move(other.path_);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { closeQuietly(); }

    std::intptr_t value() const { return value_; }
    const std::string& path() const { return path_; }
    /// Hands the file to the caller, who closes it and reports how that went.
    std::intptr_t release() { return std::exchange(value_, none); }

private:
    void closeQuietly() noexcept;
    std::intptr_t value_;
    std::string path_;
};

class OutputFile;

/// A folder opened once: every later step in it (create, link, rename, remove) is taken
/// relative to this very folder, so a folder, or any parent, swapped for a symbolic link or
/// renamed meanwhile cannot move a file elsewhere. Windows: held without sharing deletion, so
/// no one can rename or remove it while it is open.
class OpenFolder {
public:
    /// Opens the folder `path` lies in (its last element left out; "." when it has no folder).
    /// A failure "open <folder>: <reason>".
    static Result<std::shared_ptr<const OpenFolder>> of(const std::string& path);

    explicit OpenFolder(OwnedHandle folder) : folder_(std::move(folder)) {}
    std::intptr_t value() const { return folder_.value(); }
    const std::string& path() const { return folder_.path(); }

private:
    OwnedHandle folder_;
};

/// A name in an open folder: where a file lands, and the path the user gave for it, which
/// every message shows.
struct NameInFolder {
    std::shared_ptr<const OpenFolder> folder;
    std::string name;
    std::string shownAs;

    /// `path`'s folder opened now, and its last element.
    static Result<NameInFolder> of(const std::string& path);
    /// `path`, which lies in `folder`, by its last element there.
    static NameInFolder in(std::shared_ptr<const OpenFolder> folder, const std::string& path);
};

/// The steps of giving a file its name at which a run, cut off, leaves something behind; tests
/// stop a run at each (`LandingHook`), and the next run must cope with what is left.
enum class LandingStep {
    /// The file has a fresh name of its own besides the name it had, if any.
    FreshNameLinked,
    /// The final name leads to the file; the working name, if any, still does too.
    FinalNameTaken,
};
using LandingHook = std::function<void(LandingStep)>;

/// Whether `name` has the form of a fresh name: ".lv-" and 16 lowercase hexadecimal digits.
bool isFreshName(std::string_view name);

/// What the system says about an open file, to tell whether it changed while it was read.
struct FileStatus {
    /// Only a regular file has a size to hold the bytes read against.
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    /// 0 once the file was deleted while open.
    std::uint64_t links = 0;
    /// Made up by the system as it is read (Linux procfs and sysfs): the size it reports, often
    /// 0, says nothing of the bytes a read yields, so like a pipe's it is not compared.
    bool generated = false;

    bool operator==(const FileStatus&) const = default;
};

/// An input file open for reading; closed when the object goes away.
class InputFile {
public:
    /// Opens `path` for reading. A directory is refused here with the system's reason ("is a
    /// directory" on POSIX, "access denied" on Windows), so every platform reports it at the
    /// open, before any output exists.
    static Result<InputFile> open(const std::string& path);

    /// Reads up to `into.size()` bytes; retries interruptions. `count` is 0 only at end of file.
    Result<BytesRead> read(std::span<std::byte> into);

    /// Moves to `offset` from the start, where the next read begins.
    Status seek(std::uint64_t offset);

    /// Reads up to `into.size()` bytes from `offset`, as `read` does; safe to call from several
    /// threads at once. Where the next `read` then begins is left to the platform.
    Result<BytesRead> readAt(std::uint64_t offset, std::span<std::byte> into) const;

    /// How many of the file's pages in memory hold changes not yet written to the disk (dirty or
    /// under write-back); nothing when the system cannot tell (Linux before 6.5, other systems).
    std::optional<std::uint64_t> pagesNotWrittenBack() const;

    /// The open file's status now; nothing when the system cannot tell.
    std::optional<FileStatus> status() const;

private:
    friend bool sameFile(const InputFile& input, const OutputFile& output);
    friend Result<bool> cloneInto(const InputFile& image, OutputFile& output);
    explicit InputFile(OwnedHandle file) : file_(std::move(file)) {}
    OwnedHandle file_;
};

/// The upgrade file while it carries its working name. The run owns it from the open until the
/// object goes away, across the close and the rename: no other run can write, empty or rename
/// it meanwhile (POSIX: an exclusive lock; Windows: a handle that shares no writing or deleting).
class OutputFile {
public:
    /// Opens or creates (never read-only, 0644) the working file without emptying it. Refused
    /// with "open <path>: <reason>": a symbolic link (or reparse point), anything but a regular
    /// file (opened without blocking, so a FIFO cannot hold the run), a file with other hard
    /// links, whose other names' data must not be overwritten. While another run owns the file,
    /// calls `waiting` once and waits for it; when the owner renamed it meanwhile, starts over on
    /// whatever the name leads to then. The folder is opened once, here, and every later step
    /// is taken in it.
    ///
    /// A second name that a run cut off between its link and its rename left (`isFreshName`),
    /// or a final name (the working name + "[" 8 hex digits "]") that it renamed the file to
    /// before it could remove the working name, is found while this run holds the lock, which a
    /// live run holds for as long as such a name exists: the first is removed; after the second,
    /// the file is that run's finished file, so its working name is removed and the open starts
    /// over. Only a name that leads to this very file is removed; any other second name is
    /// refused as above.
    static Result<OutputFile> openWorking(const std::string& path, const std::function<void()>& waiting);

    /// Drops whatever the file holds, so it carries this run's bytes only.
    Status truncate();

    /// Writes all of `data`, retrying partial writes until done or failed.
    Status writeAll(std::span<const std::byte> data);

    /// Writes the pieces in order, as if concatenated, with as few system calls as the
    /// platform allows.
    Status writeAll(std::span<const std::span<const std::byte>> pieces);

    /// Writes the pieces as writeAll does, from byte `offset` of the file on, and leaves the
    /// file's position alone; the file no longer appends. Threads may write parts of the file
    /// side by side. Only where writesSideBySide() (elsewhere it fails).
    BytesWritten writeAt(std::uint64_t offset, std::span<const std::span<const std::byte>> pieces);

    /// Makes the file `size` bytes long (cutting or extending it only if it is not) and moves
    /// its position there, where the next writeAll goes.
    Status endAt(std::uint64_t size);

    /// Closes the file for writing and reports a failure to do so ("close <path>: <reason>").
    /// The run still owns the file until the object goes away.
    Status close();

    /// Whether the working name still leads to this file; refused, before anything is
    /// printed, with "rename <path> <to>: the working name no longer leads to this run's file"
    /// when the name was removed (the file then has no name left) or leads elsewhere.
    Status checkName(const std::string& to) const;

    /// Renames this file, not whatever carries the working name by then, to `to`, replacing a
    /// file that already carries that name. Linux: the file is linked to a fresh name of its own
    /// beside the working name, that name is renamed onto `to`, and the working name is removed
    /// only if it still leads to this file. Windows: renamed through the handle, which no one
    /// else can rename or delete. Elsewhere: renamed by the working name, and `to` checked
    /// afterwards.
    ///
    /// A failure: the file is lost to the run, as it could not be renamed because it has no
    /// name left, or after the rename `to` does not lead to it; its text ends in "the working
    /// name no longer leads to this run's file" or "the final name no longer leads to this run's
    /// file". Otherwise the rename's own status: a failure "rename <path> <to>: <reason>" leaves
    /// the file under the working name. `to` names a file in the working file's folder. `hook`
    /// (tests only) runs at each step.
    Result<Status> renameTo(const std::string& to, const LandingHook& hook = {});

private:
    friend bool sameFile(const InputFile& input, const OutputFile& output);
    friend Result<bool> cloneInto(const InputFile& image, OutputFile& output);
    OutputFile(OwnedHandle file, OwnedHandle claim, NameInFolder working)
        : file_(std::move(file)), claim_(std::move(claim)), working_(std::move(working)) {}
    OwnedHandle file_;
    /// A second handle to the same open file that keeps the ownership past close().
    OwnedHandle claim_;
    NameInFolder working_;
};

/// A name of its own given to an open file: fresh, unique, short and of one length whatever
/// the file's other names (".lv-" and 16 hex digits, `isFreshName`), in an open folder. Renaming it moves exactly that file, whatever the file's other names lead to by then
/// (POSIX renames names, not files: a rename by a name another process can replace may move
/// that process's file instead). Removed when the object goes away, unless it was renamed.
class FreshName {
public:
    /// Why an open file was given no name.
    enum class Refusal {
        /// Its link count is 0 (its last name was removed while it was open): it can never
        /// be named again.
        NoNameLeft,
        /// The system cannot name an open file here (Windows, no /proc, a file system without
        /// hard links, a folder it may not write): rename by a name, and check before and after.
        Unsupported,
    };

    /// Links the file open as `file` to a fresh name in `folder` (Linux: linkat of
    /// /proc/self/fd/N). A file opened with O_TMPFILE, never named yet, can be named this way.
    static std::variant<FreshName, Refusal> link(std::intptr_t file, std::shared_ptr<const OpenFolder> folder);

    FreshName(FreshName&& other) noexcept
        : folder_(std::move(other.folder_)), name_(std::exchange(other.name_, std::string())), file_(other.file_) {}
    FreshName& operator=(FreshName&&) = delete;
    FreshName(const FreshName&) = delete;
    FreshName& operator=(const FreshName&) = delete;
    ~FreshName();

    /// The fresh name, in the folder.
    const std::string& name() const { return name_; }

    /// Renames the fresh name onto `target` in the same folder, replacing a file that already
    /// carries that name. A failure reads "rename <shownAs>: <reason>"; the fresh name then
    /// stays until the object goes away.
    Status renameOnto(const std::string& target, std::string_view shownAs);

private:
    FreshName(std::shared_ptr<const OpenFolder> folder, std::string name, std::intptr_t file)
        : folder_(std::move(folder)), name_(std::move(name)), file_(file) {}
    bool swapOnto(const std::string& target);
    std::shared_ptr<const OpenFolder> folder_;
    std::string name_;  // empty once renamed or moved from
    std::intptr_t file_;  // the file the name was given to
};

/// Whether `path`, not followed if it is a symbolic link, names the file open as `file`.
bool nameLeadsTo(const std::string& path, std::intptr_t file);
/// Whether `name` in `folder`, not followed, names the file open as `file`.
bool nameLeadsTo(const OpenFolder& folder, const std::string& name, std::intptr_t file);

/// A new file for `target`, written in target's open folder and put under its name only by
/// commit(), replacing what carries that name as a whole and keeping its permission bits (and
/// its owner, where the caller may set it); never committed, it leaves nothing behind but what
/// SIGKILL can leave. Linux: an unnamed file (O_TMPFILE); only a kill between the link to a
/// fresh name and the rename onto the target (when a file already carries the target's name)
/// leaves that fresh name. Elsewhere, or where the file system has no unnamed files: a fresh
/// name from the start, removed on SIGINT, SIGTERM and SIGHUP, left by a kill (Windows:
/// deleted by the system when the run ends, however it ends). A fresh name a kill left is
/// removed by the next create() in that folder: the file stays locked (flock) for as long as
/// its run lives, and an unlocked fresh name of a file with no other name is a leftover.
/// Every failure names the target as shown, never a fresh name.
class ReplacingFile {
public:
    static Result<ReplacingFile> create(NameInFolder target);
    ReplacingFile(ReplacingFile&& other) noexcept
        : file_(std::move(other.file_)), target_(std::move(other.target_)),
          temporary_(std::exchange(other.temporary_, std::string())) {}
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ~ReplacingFile();

    /// Writes all of `data`, retrying partial writes until done or failed.
    Status writeAll(std::span<const std::byte> data);

    /// Puts the file under the target's name and closes it. `hook` (tests only) runs at each
    /// step.
    Status commit(const LandingHook& hook = {});

private:
    ReplacingFile(OwnedHandle file, NameInFolder target, std::string temporary)
        : file_(std::move(file)), target_(std::move(target)), temporary_(std::move(temporary)) {}
    OwnedHandle file_;
    NameInFolder target_;
    std::string temporary_;  // the fresh name in the folder; empty for an unnamed file, once committed, or moved from
};

/// What a path names, a final symbolic link not followed.
enum class EntryKind { Missing, RegularFile, Folder, SymbolicLink, Device, Fifo, Socket, Other };

/// A failure when asking fails for a reason other than a missing name ("stat <path>: ...").
Result<EntryKind> pathEntry(const std::string& path);

/// What tells one file from another, whatever path names it: an existing file's device and
/// inode (Windows: volume serial number and file ID); a missing file's folder's and its last
/// element as that file system compares names (Windows: case-folded).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    /// Empty when the file exists.
    std::string missingName;

    bool operator==(const FileIdentity&) const = default;
};

/// Symbolic links are followed, to the file or to the missing file's folder. A failure when
/// neither the file nor its folder can be asked ("stat <path>: <reason>").
Result<FileIdentity> fileIdentity(const std::string& path);

/// Lets a write past the process's file-size limit fail and be reported instead of ending the
/// process (POSIX: SIGXFSZ ignored; elsewhere nothing to do).
void reportFileSizeLimit();

/// Writes bytes to standard output unchanged, also on a console (no text conversion).
Status writeStdoutBytes(std::span<const std::byte> data);


/// A file's size from a status query on its path.
struct FileSize {
    std::int64_t bytes = 0;
    /// False when the query works but gives no size of contents (a pipe, a terminal).
    bool known = false;
};

Result<FileSize> getFileSize(const std::string& path);

/// Whether both are one and the same file, e.g. a working name that links to the image: emptying
/// or appending to it would destroy the image. False when the system cannot tell.
bool sameFile(const InputFile& input, const OutputFile& output);

/// Makes the empty `output` hold the image's bytes by sharing its extents, copying nothing
/// (Linux: FICLONE, on XFS, btrfs and others). Refused, and the output left empty, on every
/// other platform, for an output that is not empty, and whenever the system refuses. The output
/// keeps appending afterwards. The clone first writes the image's changed pages to the disk.
/// True: the output now shares the image's bytes. False: the system refused (another file
/// system or device, one that shares no extents, a kind of file that cannot), and the output is
/// as empty as before. A failure: the output could not be put back as it was (emptied,
/// appending again); it must not be written then.
Result<bool> cloneInto(const InputFile& image, OutputFile& output);

/// Renames `from` to `to`, replacing a file that already carries the name `to`.
Status renameReplacing(const std::string& from, const std::string& to);

/// Which standard streams the process started without.
struct MissingStreams {
    bool input = false;
    bool output = false;
    bool error = false;
};

/// Readies the process before any file is opened: a closed standard descriptor is opened on the
/// null device (Windows: a missing standard handle is forgotten), so no file the run opens can
/// take its place and receive messages; a reader that goes away makes a write fail instead of
/// ending the process.
MissingStreams prepareProcess();

/// Writes UTF-8 text to the process's standard output or error as it is: a line feed stays a
/// single line feed. A failure is "write standard output: <reason>" (or error).
Status writeStdout(std::string_view text);
Status writeStderr(std::string_view text);

/// Whether OutputFile::writeAt and endAt are offered: several threads may then write one file
/// at positions of their own. Not on Windows, whose copy keeps one writer.
bool writesSideBySide();

/// Characters that no file name may hold on this platform, beyond the path separators.
std::string_view charactersBarredFromNames();

/// The process's arguments after argument 0, as UTF-8 texts.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace lorvantele::platform

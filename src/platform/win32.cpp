// Windows implementation of the platform seam. Every path and argument is UTF-8 above this
// file; here it becomes UTF-16 for the wide-character system calls, and back.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "platform/page_buffer.h"
#include "platform/platform.h"

namespace lorvantele::platform {
namespace {

// The most one read or write asks for, on every platform alike.
constexpr std::size_t maxTransfer = std::size_t{1} << 30;

std::wstring toWide(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

// The system's own text for an error, in English where the system has it, without the line
// break that ends every system message.
std::string systemMessage(DWORD error) {
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t buffer[1024];
    DWORD length = ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer,
                                    static_cast<DWORD>(std::size(buffer)), nullptr);
    // A system without the English texts still has its own language's.
    if (length == 0) {
        length = ::FormatMessageW(flags, nullptr, error, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    }
    if (length == 0) return "error " + std::to_string(error);
    while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r')) --length;
    return toUtf8(std::wstring_view(buffer, length));
}

Failure systemFailure(std::string_view operation, std::string_view paths, DWORD error) {
    std::string text{operation};
    text += ' ';
    text += paths;
    text += ": ";
    text += systemMessage(error);
    return Failure{std::move(text)};
}

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::intptr_t fromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

const std::intptr_t noHandle = fromHandle(INVALID_HANDLE_VALUE);

// A path's folder and its last element: "." without a folder, "X:" (that drive's current
// folder) for a drive with no separator after it.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        if (path.size() >= 2 && path[1] == ':') return {path.substr(0, 2), path.substr(2)};
        return {".", path};
    }
    // The root of a drive or of the current drive keeps its separator.
    const bool root = separator == 0 || (separator == 2 && path[1] == ':');
    return {path.substr(0, root ? separator + 1 : separator), path.substr(separator + 1)};
}

// `name` in the folder `folder` as a path the system takes.
std::string pathIn(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/' || folder.back() == ':') return folder + name;
    return folder + "\\" + name;
}

std::string newFreshName() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device source;
    std::uint64_t bits = (std::uint64_t{source()} << 32) ^ source();
    std::string name = ".lv-";
    for (int i = 0; i < 16; ++i, bits >>= 4) name += digits[bits & 15];
    return name;
}

// Writes all of `data`; the last error tells why when it returns false.
bool writeFully(HANDLE handle, std::span<const std::byte> data) {
    while (!data.empty()) {
        DWORD written = 0;
        const auto request = static_cast<DWORD>(std::min(data.size(), maxTransfer));
        if (!::WriteFile(handle, data.data(), request, &written, nullptr)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data = data.subspan(written);
    }
    return true;
}

// Text for the console: UTF-16 through the console call, so the Chinese texts show whatever
// the console's code page; anything else gets the UTF-8 bytes as they are.
Status writeStream(DWORD which, std::string_view name, std::string_view text) {
    const HANDLE handle = ::GetStdHandle(which);
    if (text.empty()) return {};
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return systemFailure("write", name, ERROR_INVALID_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        const std::wstring converted = toWide(text);
        std::wstring_view wide = converted;
        // Older consoles refuse very large requests; a few thousand characters always pass. A
        // piece never ends between the two halves of a surrogate pair.
        constexpr std::size_t consoleChunk = 8192;
        while (!wide.empty()) {
            DWORD written = 0;
            std::size_t piece = std::min(wide.size(), consoleChunk);
            if (piece < wide.size() && wide[piece - 1] >= 0xD800 && wide[piece - 1] < 0xDC00) --piece;
            const auto request = static_cast<DWORD>(piece);
            if (!::WriteConsoleW(handle, wide.data(), request, &written, nullptr)) {
                return systemFailure("write", name, ::GetLastError());
            }
            if (written == 0) return systemFailure("write", name, ERROR_WRITE_FAULT);
            wide.remove_prefix(written);
        }
        return {};
    }
    if (!writeFully(handle, std::as_bytes(std::span(text.data(), text.size())))) {
        return systemFailure("write", name, ::GetLastError());
    }
    return {};
}

}  // namespace

void OwnedHandle::closeQuietly() noexcept {
    if (value_ != noHandle) ::CloseHandle(asHandle(value_));
}

Result<InputFile> InputFile::open(const std::string& path) {
    const std::wstring wide = toWide(path);
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without backup semantics the system never opens a directory: it refuses it here with
    // its own reason (access denied), before any output exists.
    if (handle == INVALID_HANDLE_VALUE) return systemFailure("open", path, ::GetLastError());
    return InputFile(OwnedHandle(fromHandle(handle), path));
}

Result<BytesRead> InputFile::read(std::span<std::byte> into) {
    DWORD count = 0;
    const auto request = static_cast<DWORD>(std::min(into.size(), maxTransfer));
    if (!::ReadFile(asHandle(file_.value()), into.data(), request, &count, nullptr)) {
        const DWORD error = ::GetLastError();
        // The writer closing its end of a pipe is how a pipe ends.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return BytesRead{0, true};
        return systemFailure("read", file_.path(), error);
    }
    if (count == 0) return BytesRead{0, true};
    return BytesRead{count, false};
}

Status InputFile::seek(std::uint64_t offset) {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(asHandle(file_.value()), distance, nullptr, FILE_BEGIN)) {
        return systemFailure("seek", file_.path(), ::GetLastError());
    }
    return {};
}

Result<BytesRead> InputFile::readAt(std::uint64_t offset, std::span<std::byte> into) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    const auto request = static_cast<DWORD>(std::min(into.size(), maxTransfer));
    if (!::ReadFile(asHandle(file_.value()), into.data(), request, &count, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return BytesRead{0, true};
        return systemFailure("read", file_.path(), error);
    }
    if (count == 0) return BytesRead{0, true};
    return BytesRead{count, false};
}

// Windows tells nothing of a file's unwritten pages, and the tool clones nothing there.
std::optional<std::uint64_t> InputFile::pagesNotWrittenBack() const { return std::nullopt; }

Result<bool> cloneInto(const InputFile&, OutputFile&) { return false; }

std::optional<FileStatus> InputFile::status() const {
    const HANDLE handle = asHandle(file_.value());
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO times{};
    FILE_STANDARD_INFO standard{};
    if (::GetFileType(handle) != FILE_TYPE_DISK) return FileStatus{};
    if (!::GetFileInformationByHandle(handle, &information) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return std::nullopt;
    }
    return FileStatus{(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
                      (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow,
                      times.LastWriteTime.QuadPart,
                      times.ChangeTime.QuadPart,
                      information.dwVolumeSerialNumber,
                      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow,
                      standard.DeletePending ? 0u : std::uint64_t{information.nNumberOfLinks}};
}

Result<OutputFile> OutputFile::openWorking(const std::string& path, const std::function<void()>& waiting) {
    const auto refuse = [&](std::string_view reason) { return Failure{"open " + path + ": " + std::string(reason)}; };
    Result<NameInFolder> working = NameInFolder::of(path);
    if (!working.ok()) return working.failure();
    // Sharing nothing but reading makes the handle the run's claim: another run's open for
    // writing, and any rename or delete, fail until the last handle to it is closed. The
    // reparse point itself is opened, never what it leads to. The file is emptied before the
    // first write, so writes from the file pointer go to its end.
    const std::wstring wide = toWide(path);
    bool saidWaiting = false;
    HANDLE handle;
    for (;;) {
        handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_SHARING_VIOLATION) return systemFailure("open", path, error);
        if (!saidWaiting) {
            waiting();
            saidWaiting = true;
        }
        ::Sleep(100);
    }
    OwnedHandle file(fromHandle(handle), path);
    if (::GetFileType(handle) != FILE_TYPE_DISK) return refuse("not a regular file");
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) return systemFailure("open", path, ::GetLastError());
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return refuse("is a symbolic link");
    if (information.nNumberOfLinks > 1) return refuse("has other hard links");
    HANDLE claim = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &claim, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return systemFailure("open", path, ::GetLastError());
    }
    return OutputFile(std::move(file), OwnedHandle(fromHandle(claim), path), std::move(*working));
}

Status OutputFile::truncate() {
    const HANDLE handle = asHandle(file_.value());
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
        return systemFailure("truncate", file_.path(), ::GetLastError());
    }
    return {};
}

Status OutputFile::writeAll(std::span<const std::byte> data) {
    if (!writeFully(asHandle(file_.value()), data)) return systemFailure("write", file_.path(), ::GetLastError());
    return {};
}

// The copy keeps one writer here (writesSideBySide), which needs neither.
BytesWritten OutputFile::writeAt(std::uint64_t, std::span<const std::span<const std::byte>>) {
    return {0, systemFailure("write", file_.path(), ERROR_NOT_SUPPORTED)};
}

Status OutputFile::endAt(std::uint64_t) { return systemFailure("truncate", file_.path(), ERROR_NOT_SUPPORTED); }

Status OutputFile::writeAll(std::span<const std::span<const std::byte>> pieces) {
    // Windows has no gathered write for ordinary files, and a system call per piece would cost
    // one call per 8-byte trailer. Small pieces are copied into one buffer and go out together;
    // a piece as large as the buffer goes out straight from where it is (docs/performance.md
    // has the figures). Like every buffer the system copies to or from, it starts on a page
    // boundary.
    constexpr std::size_t bufferSize = std::size_t{256} << 10;
    PageBuffer gathered(bufferSize);
    std::byte* const buffer = gathered.data();
    std::size_t filled = 0;
    const auto flush = [&]() -> bool {
        const bool ok = writeFully(asHandle(file_.value()), std::span<const std::byte>(buffer, filled));
        filled = 0;
        return ok;
    };
    for (const std::span<const std::byte> piece : pieces) {
        if (piece.size() >= bufferSize) {
            if (!flush() || !writeFully(asHandle(file_.value()), piece)) {
                return systemFailure("write", file_.path(), ::GetLastError());
            }
            continue;
        }
        if (filled + piece.size() > bufferSize && !flush()) return systemFailure("write", file_.path(), ::GetLastError());
        std::memcpy(buffer + filled, piece.data(), piece.size());
        filled += piece.size();
    }
    if (!flush()) return systemFailure("write", file_.path(), ::GetLastError());
    return {};
}

Status OutputFile::close() {
    const HANDLE handle = asHandle(file_.release());
    if (handle == INVALID_HANDLE_VALUE) return {};
    if (!::CloseHandle(handle)) return systemFailure("close", file_.path(), ::GetLastError());
    return {};
}

namespace {

// Marks the open file to be deleted when its last handle closes, or takes the mark back. The
// system keeps the mark whatever ends the process, so a temporary cannot outlive the run.
bool setDeleteOnClose(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Renames the open file to `to`, replacing a file of that name.
bool renameOpenFile(HANDLE handle, const std::string& to) {
    const std::wstring target = toWide(to);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
    auto* information = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    information->ReplaceIfExists = TRUE;
    information->RootDirectory = nullptr;
    information->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(information->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    return ::SetFileInformationByHandle(handle, FileRenameInfo, information, static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

Result<ReplacingFile> ReplacingFile::create(NameInFolder target) {
    // A fresh name in the target's folder, which the open folder keeps in place, so the rename
    // stays on one volume; its length does not depend on the target's.
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = pathIn(target.folder->path(), newFreshName());
        const HANDLE handle = ::CreateFileW(toWide(temporary).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            if (!setDeleteOnClose(handle, true)) {
                const DWORD error = ::GetLastError();
                ::CloseHandle(handle);
                ::DeleteFileW(toWide(temporary).c_str());
                return systemFailure("open", target.shownAs, error);
            }
            OwnedHandle file(fromHandle(handle), target.shownAs);
            return ReplacingFile(std::move(file), std::move(target), temporary);
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 99) {
            return systemFailure("open", target.shownAs, error);
        }
    }
}

// Closing the handle deletes the file it marked.
ReplacingFile::~ReplacingFile() { file_ = OwnedHandle(OwnedHandle::none, {}); }

Status ReplacingFile::writeAll(std::span<const std::byte> data) {
    if (!writeFully(asHandle(file_.value()), data)) return systemFailure("write", target_.shownAs, ::GetLastError());
    return {};
}

Status ReplacingFile::commit(const LandingHook& hook) {
    const HANDLE handle = asHandle(file_.value());
    const std::string& shown = target_.shownAs;
    if (hook) hook(LandingStep::FreshNameLinked);
    if (!setDeleteOnClose(handle, false)) return systemFailure("rename", shown, ::GetLastError());
    if (!renameOpenFile(handle, pathIn(target_.folder->path(), target_.name))) {
        const DWORD error = ::GetLastError();
        setDeleteOnClose(handle, true);
        return systemFailure("rename", shown, error);
    }
    temporary_.clear();
    if (hook) hook(LandingStep::FinalNameTaken);
    if (!::CloseHandle(asHandle(file_.release()))) return systemFailure("close", shown, ::GetLastError());
    return {};
}

namespace {

bool missingError(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Opens `path` to ask about it (attribute access works on folders and devices too).
HANDLE openToAsk(const std::string& path, DWORD flags) {
    return ::CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

}  // namespace

Result<EntryKind> pathEntry(const std::string& path) {
    const HANDLE handle = openToAsk(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (missingError(error)) return EntryKind::Missing;
        return systemFailure("stat", path, error);
    }
    EntryKind kind = EntryKind::Other;
    BY_HANDLE_FILE_INFORMATION information{};
    switch (::GetFileType(handle)) {
        case FILE_TYPE_CHAR: kind = EntryKind::Device; break;
        case FILE_TYPE_PIPE: kind = EntryKind::Fifo; break;
        case FILE_TYPE_DISK:
            if (!::GetFileInformationByHandle(handle, &information)) break;
            if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) kind = EntryKind::SymbolicLink;
            else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) kind = EntryKind::Folder;
            else kind = EntryKind::RegularFile;
            break;
        default: break;
    }
    ::CloseHandle(handle);
    return kind;
}

Result<FileIdentity> fileIdentity(const std::string& path) {
    const auto identity = [](const std::string& asked, FileIdentity& into, DWORD& error) {
        const HANDLE handle = openToAsk(asked, 0);
        BY_HANDLE_FILE_INFORMATION information{};
        const bool known = handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &information);
        error = ::GetLastError();
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
        if (!known) return false;
        into.device = information.dwVolumeSerialNumber;
        into.inode = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
        return true;
    };
    FileIdentity found;
    DWORD error = 0;
    if (identity(path, found, error)) return found;
    if (!missingError(error)) return systemFailure("stat", path, error);
    // A missing file is its folder and its name in it, which the file system compares without
    // regard to case.
    std::wstring full(MAX_PATH, L'\0');
    const std::wstring wide = toWide(path);
    DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0) return systemFailure("stat", path, ::GetLastError());
    full.resize(length);
    const std::size_t separator = full.find_last_of(L"\\/");
    std::wstring name = full.substr(separator + 1);
    std::wstring folder = full.substr(0, separator);
    if (folder.empty() || folder.back() == L':') folder += L'\\';
    if (!identity(toUtf8(folder), found, error)) return systemFailure("stat", toUtf8(folder), error);
    // Upper case without regard to locale, as the file system's own table folds names.
    if (!name.empty()) {
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()), name.data(),
                        static_cast<int>(name.size()), nullptr, nullptr, 0);
    }
    found.missingName = toUtf8(name);
    return found;
}

void reportFileSizeLimit() {}

Status writeStdoutBytes(std::span<const std::byte> data) {
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return systemFailure("write", "-", ERROR_INVALID_HANDLE);
    if (!writeFully(handle, data)) return systemFailure("write", "-", ::GetLastError());
    return {};
}

Result<FileSize> getFileSize(const std::string& path) {
    // Attribute access is enough to ask the kind and the size, and lets a directory be asked.
    const HANDLE handle = ::CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return systemFailure("stat", path, ::GetLastError());
    Result<FileSize> result = FileSize{0, false};
    // Pipes and character devices have no size of contents.
    if (::GetFileType(handle) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION information{};
        if (!::GetFileInformationByHandle(handle, &information)) {
            result = systemFailure("stat", path, ::GetLastError());
        } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            result = FileSize{static_cast<std::int64_t>((std::uint64_t{information.nFileSizeHigh} << 32) |
                                                        information.nFileSizeLow),
                              true};
        }
    }
    ::CloseHandle(handle);
    return result;
}

bool sameFile(const InputFile& input, const OutputFile& output) {
    BY_HANDLE_FILE_INFORMATION in{}, out{};
    if (!::GetFileInformationByHandle(asHandle(input.file_.value()), &in) ||
        !::GetFileInformationByHandle(asHandle(output.file_.value()), &out)) {
        return false;
    }
    return in.dwVolumeSerialNumber == out.dwVolumeSerialNumber && in.nFileIndexHigh == out.nFileIndexHigh &&
           in.nFileIndexLow == out.nFileIndexLow;
}

namespace {

// Whether `path` (a reparse point itself, not what it leads to) names the open file; nothing
// when the system cannot tell.
std::optional<bool> namesFile(const std::string& path, std::intptr_t file) {
    // Attribute access passes every sharing mode.
    const HANDLE named = ::CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool known = ::GetFileInformationByHandle(named, &a) && ::GetFileInformationByHandle(asHandle(file), &b);
    ::CloseHandle(named);
    if (!known) return std::nullopt;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

Status OutputFile::checkName(const std::string& to) const {
    // The claim shares no deleting, so no one can remove or replace the name; asked all the
    // same, and a name the system cannot compare is taken as this file's.
    if (!namesFile(claim_.path(), claim_.value()).value_or(true)) {
        return Failure{"rename " + claim_.path() + " " + to + ": the working name no longer leads to this run's file"};
    }
    return {};
}

Result<Status> OutputFile::renameTo(const std::string& to, const LandingHook& hook) {
    // Renamed through the claim itself: a rename by name would need the sharing of delete
    // access that the claim refuses to everyone, this run included. It moves this very file,
    // whatever its name leads to.
    if (!renameOpenFile(asHandle(claim_.value()), to)) {
        return Status(systemFailure("rename", claim_.path() + " " + to, ::GetLastError()));
    }
    if (hook) hook(LandingStep::FinalNameTaken);
    if (!namesFile(to, claim_.value()).value_or(true)) {
        return Failure{"rename " + claim_.path() + " " + to + ": the final name no longer leads to this run's file"};
    }
    return Status();
}

// Windows has no way to give an open file a name of its own; the caller renames through the
// handle or by name.
std::variant<FreshName, FreshName::Refusal> FreshName::link(std::intptr_t, std::shared_ptr<const OpenFolder>) {
    return Refusal::Unsupported;
}

FreshName::~FreshName() {
    if (!name_.empty()) ::DeleteFileW(toWide(pathIn(folder_->path(), name_)).c_str());
}

Status FreshName::renameOnto(const std::string& target, std::string_view shownAs) {
    if (!::MoveFileExW(toWide(pathIn(folder_->path(), name_)).c_str(), toWide(pathIn(folder_->path(), target)).c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
        return systemFailure("rename", shownAs, ::GetLastError());
    }
    name_.clear();
    return {};
}

bool nameLeadsTo(const std::string& path, std::intptr_t file) { return namesFile(path, file).value_or(false); }

bool nameLeadsTo(const OpenFolder& folder, const std::string& name, std::intptr_t file) {
    return namesFile(pathIn(folder.path(), name), file).value_or(false);
}

bool isFreshName(std::string_view name) {
    return name.size() == 20 && name.starts_with(".lv-") &&
           name.find_first_not_of("0123456789abcdef", 4) == std::string_view::npos;
}

Result<std::shared_ptr<const OpenFolder>> OpenFolder::of(const std::string& path) {
    const std::string folder = splitPath(path).first;
    // Listing access takes part in sharing; sharing no deleting, the handle keeps anyone from
    // renaming or removing the folder while it is open.
    const HANDLE handle = ::CreateFileW(toWide(folder).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return systemFailure("open", folder, ::GetLastError());
    return std::make_shared<const OpenFolder>(OwnedHandle(fromHandle(handle), folder));
}

Result<NameInFolder> NameInFolder::of(const std::string& path) {
    Result<std::shared_ptr<const OpenFolder>> folder = OpenFolder::of(path);
    if (!folder.ok()) return folder.failure();
    return in(std::move(*folder), path);
}

NameInFolder NameInFolder::in(std::shared_ptr<const OpenFolder> folder, const std::string& path) {
    return NameInFolder{std::move(folder), splitPath(path).second, path};
}

Status renameReplacing(const std::string& from, const std::string& to) {
    if (!::MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return systemFailure("rename", from + " " + to, ::GetLastError());
    }
    return {};
}

MissingStreams prepareProcess() {
    // A handle value the process was given but that names nothing could later be handed out
    // to a file the run opens; forgetting it keeps messages out of every file.
    const auto missing = [](DWORD which) {
        const HANDLE handle = ::GetStdHandle(which);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
        ::SetLastError(NO_ERROR);
        if (::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR) return false;
        ::SetStdHandle(which, nullptr);
        return true;
    };
    return MissingStreams{missing(STD_INPUT_HANDLE), missing(STD_OUTPUT_HANDLE), missing(STD_ERROR_HANDLE)};
}

Status writeStdout(std::string_view text) { return writeStream(STD_OUTPUT_HANDLE, "standard output", text); }
Status writeStderr(std::string_view text) { return writeStream(STD_ERROR_HANDLE, "standard error", text); }

bool writesSideBySide() { return false; }

std::string_view charactersBarredFromNames() {
    static constexpr char barred[] = "<>:\"|?*"
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
        "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f";
    return barred;
}

std::vector<std::string> commandLineArguments(int, char**) {
    // The C runtime's argv is in the ANSI code page and loses what it cannot show; the UTF-16
    // command line has every character.
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(words[i]));
    ::LocalFree(words);
    return arguments;
}

}  // namespace lorvantele::platform

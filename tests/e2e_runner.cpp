/*
 * Runs a command-line tool as a child process and gathers its output, exit status and peak memory
 * for the tests. The constructor prepares pipes, limits and an optional file lock, forks, and
 * hands the parent's pipe ends to a collector thread. That thread moves the data, can change an
 * image while the tool waits for the lock, then reaps the child; a mutex guards the growing
 * result. waitForError watches it during the run, finish joins the thread before copying it, and
 * runTool does both ends in one call. The remaining helpers pick the command and list or build
 * file contents.
 */
#include "e2e_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace lorvantele::e2e {
namespace fs = std::filesystem;

// The setting is split at whitespace without regard to quotes, and its last word is taken as the
// executable. For the checker only that word changes: "launcher build/tool.exe" becomes "launcher
// build/tool-check.exe". An empty variable counts as unset.
std::vector<std::string> toolCommand(Program program) {
    if (program == Program::Shell) return {"/bin/sh"};
    std::vector<std::string> words;
    const char* configured = std::getenv("LORVANTELE_TOOL");
    std::istringstream text(configured && *configured ? configured : LORVANTELE_DEFAULT_TOOL);
    for (std::string word; text >> word;) words.push_back(word);
    if (program == Program::Checker && !words.empty()) {
        fs::path executable = words.back();
        executable.replace_filename(executable.stem().string() + "-check" + executable.extension().string());
        words.back() = executable.string();
    }
    return words;
}

Platform toolPlatform() {
    const char* platform = std::getenv("LORVANTELE_TOOL_PLATFORM");
    return platform && std::string_view(platform) == "windows" ? Platform::Windows : Platform::Posix;
}

namespace {

// Does one read per call, after poll has reported the descriptor. End of file or a real error
// clears `open`; an interrupted or empty read leaves it set, so the next poll tries again.
void drain(int fd, std::string& into, bool& open) {
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
        into.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

// Takes the working file's lock as a run of the tool would, creating the file.
int holdWorkingFile(const fs::path& path) {
    // A flock belongs to the open file description, which a forked child shares. Close-on-exec
    // drops the child's copy, so the parent's close alone releases the lock once the tool is
    // running.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
    return fd;
}

void changeImage(const fs::path& folder, const ImageChange& change) {
    const fs::path image = folder / change.image;
    if (change.remove) {
        fs::remove(image);
        return;
    }
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat status{};
    if (fd < 0 || ::fstat(fd, &status) != 0) throw std::runtime_error("cannot open the image");
    const auto oldSize = static_cast<std::uint64_t>(status.st_size);
    if (::ftruncate(fd, static_cast<off_t>(change.newSize)) != 0) throw std::runtime_error("ftruncate failed");
    const std::string fill(65536, change.fill);
    // Only growth enters this loop. Growing by 3 MiB + 5 bytes takes 48 full chunks and a last one
    // of 5 bytes, more if writes come back short.
    for (std::uint64_t at = oldSize; at < change.newSize;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fill.size(), change.newSize - at));
        const ssize_t written = ::pwrite(fd, fill.data(), n, static_cast<off_t>(at));
        if (written <= 0) throw std::runtime_error("pwrite failed");
        at += static_cast<std::uint64_t>(written);
    }
    if (change.sync && ::fsync(fd) != 0) throw std::runtime_error("fsync failed");
    ::close(fd);
}

}  // namespace

// Lives on the heap so the collector thread's reference to it stays valid. `result` and `ended`
// are shared with callers during the run and need the mutex; a descriptor of -1 is one not held.
struct ToolRun::State {
    pid_t child = -1;
    int outFd = -1, errFd = -1, inFd = -1, lockFd = -1;
    std::optional<std::string> input;
    std::optional<ImageChange> change;
    fs::path runFolder;
    std::thread collector;
    std::mutex mutex;
    std::condition_variable changed;
    RunResult result;
    bool ended = false;

    // Collects the tool's output and feeds its input until both output pipes close, then reaps it.
    void collect() {
        bool outOpen = true, errOpen = true, inOpen = input.has_value();
        std::size_t inputSent = 0;
        while (outOpen || errOpen || inOpen) {
            // Rebuilt on each pass from the ends still open: a finished pipe would keep reporting
            // a hangup and make the loop spin.
            pollfd fds[3];
            nfds_t count = 0;
            if (outOpen) fds[count++] = {outFd, POLLIN, 0};
            if (errOpen) fds[count++] = {errFd, POLLIN, 0};
            if (inOpen) fds[count++] = {inFd, POLLOUT, 0};
            if (::poll(fds, count, -1) < 0 && errno != EINTR) break;
            for (nfds_t i = 0; i < count; ++i) {
                if (fds[i].revents == 0) continue;
                std::unique_lock lock(mutex);
                if (fds[i].fd == outFd) drain(outFd, result.out, outOpen);
                if (fds[i].fd == errFd) {
                    drain(errFd, result.err, errOpen);
                    // The tool opened the image and now waits for the working file: change the
                    // image before it reads a byte, then let it go on.
                    if (lockFd >= 0 && result.err.find("waiting for another run") != std::string::npos) {
                        changeImage(runFolder, *change);
                        ::close(lockFd);
                        // Marks the lock as released, so the image is changed once and the
                        // descriptor is not closed again after the loop.
                        lockFd = -1;
                    }
                    changed.notify_all();
                }
                if (fds[i].fd == inFd) {
                    // Empty input skips the write and goes straight to the close, which gives the
                    // tool its end of file.
                    const ssize_t n = inputSent < input->size()
                                          ? ::write(inFd, input->data() + inputSent, input->size() - inputSent)
                                          : 0;
                    if (n > 0) inputSent += static_cast<std::size_t>(n);
                    // A tool that exits or closes its input early makes the write fail with EPIPE,
                    // since the parent ignores SIGPIPE. The rest of the input is then dropped
                    // without failing the run.
                    if (inputSent == input->size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        ::close(inFd);
                        inFd = -1;
                        inOpen = false;
                    }
                }
            }
        }
        ::close(outFd);
        ::close(errFd);
        if (inFd >= 0) ::close(inFd);
        int status = 0;
        rusage usage{};
        // wait4 reports the resource usage of this one child, where getrusage would mix in other
        // children already reaped.
        while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        std::unique_lock lock(mutex);
        if (lockFd >= 0) ::close(lockFd);
        result.peakResidentKiB = usage.ru_maxrss;
        // A death by signal is reported the way shells do it: SIGKILL, 9, gives 137.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ended = true;
        changed.notify_all();
    }
};

ToolRun::ToolRun(const fs::path& folder, const std::vector<std::string>& arguments, const RunOptions& options)
    : state_(std::make_unique<State>()) {
    std::vector<std::string> command = toolCommand(options.program);
    if (!options.instead.empty()) {
        // Only the executable is replaced; launcher words before it stay.
        command.pop_back();
        command.insert(command.end(), options.instead.begin(), options.instead.end());
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer into `command`, which must not change until the exec.
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Close-on-exec leaves the tool with just the dup2 copies. If it inherited the write end of
    // its own input, it would never see end of file.
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        (options.input && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    State& state = *state_;
    state.runFolder = folder / options.workDir;
    state.input = options.input;
    state.change = options.imageChange;
    // Locked before the fork, so the tool cannot reach the working file first.
    if (state.change) state.lockFd = holdWorkingFile(state.runFolder / state.change->workingFile);
    const std::string runFolder = state.runFolder.string();

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (::chdir(runFolder.c_str()) != 0) ::_exit(126);
        const int in = options.input ? inPipe[0] : ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        // Except when captured, no process holds the output pipe's write end after the exec, so
        // `result.out` stays empty.
        switch (options.output) {
            case Output::Captured: ::dup2(outPipe[1], STDOUT_FILENO); break;
            case Output::Closed: ::close(STDOUT_FILENO); break;
            case Output::DevFull: ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO); break;
            case Output::BrokenPipe: {
                int broken[2];
                if (::pipe(broken) != 0) ::_exit(126);
                ::dup2(broken[1], STDOUT_FILENO);
                ::close(broken[0]);
                break;
            }
        }
        ::dup2(errPipe[1], STDERR_FILENO);
        if (options.closeInput) ::close(STDIN_FILENO);
        if (options.closeError) ::close(STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);  // the tool must guard itself against a reader that is gone
        // Past the limit, a write raises SIGXFSZ: the default action kills the tool, while
        // ignoring it makes the write fail with EFBIG.
        if (options.fileSizeLimit) {
            // An ignored signal stays ignored across exec.
            ::signal(SIGXFSZ, options.fileSizeSignalDefault ? SIG_DFL : SIG_IGN);
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.addressSpaceLimit) {
            const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Non-blocking, so that a tool slow to read a large input cannot stop the collector from
    // draining its output, which could leave both waiting on each other.
    if (options.input) {
        ::close(inPipe[0]);
        ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }
    ::signal(SIGPIPE, SIG_IGN);
    state.child = child;
    state.outFd = outPipe[0];
    state.errFd = errPipe[0];
    state.inFd = inPipe[1];
    // Started last: the thread reads the fields set above without the lock.
    state.collector = std::thread([&state] { state.collect(); });
}

// Waits for the tool to end and does not kill it, so a run left waiting holds up the destructor.
ToolRun::~ToolRun() {
    if (state_->collector.joinable()) state_->collector.join();
}

// Gives up after a minute. The second search, still under the lock, tells a match from a tool that
// ended without printing the text.
bool ToolRun::waitForError(const std::string& text) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::minutes(1), [&] {
        return state_->ended || state_->result.err.find(text) != std::string::npos;
    }) && state_->result.err.find(text) != std::string::npos;
}

RunResult ToolRun::finish() {
    if (state_->collector.joinable()) state_->collector.join();
    return state_->result;
}

void ToolRun::signal(int signal) { ::kill(state_->child, signal); }

RunResult runTool(const fs::path& folder, const std::vector<std::string>& arguments,
                  const RunOptions& options) {
    return ToolRun(folder, arguments, options).finish();
}

// Each key's suffix shows the kind of entry, so comparing two maps also compares kinds: a link
// `in` is listed as "in@" with its target as the value.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Lexical: fs::relative would resolve a symbolic link to its target.
        const std::string relative = entry.path().lexically_relative(folder).generic_string();
        // Tested first, because is_directory follows links. FIFOs must also be caught before the
        // final branch, where opening one to read could block.
        if (entry.is_symlink()) {
            files[relative + "@"] = fs::read_symlink(entry.path()).string();
        } else if (entry.is_fifo()) {
            files[relative + "|"] = "";
        } else if (entry.is_socket()) {
            files[relative + "%"] = "";
        } else if (entry.is_directory()) {
            files[relative + "/"] = "";
        } else {
            files[relative] = readFile(entry.path());
        }
    }
    return files;
}

// Spaces may stand anywhere, even inside a pair: "26 01" gives the bytes 0x26 and 0x01. A single
// digit left at the end is dropped, and a pair that does not start with a hex digit makes stoi
// throw.
std::string hexBytes(const std::string& hex) {
    std::string bytes;
    std::string digits;
    for (const char c : hex) {
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
            digits.clear();
        }
    }
    return bytes;
}

}  // namespace lorvantele::e2e

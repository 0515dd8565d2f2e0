#include "e2e_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

TempDir::TempDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("lorvantele-e2e-" + std::to_string(seed()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have made files read-only; give the folders back their write bits first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::vector<std::string> toolCommand(Program program) {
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

void drain(int fd, std::string& into, bool& open) {
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
        into.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

// Opens the FIFO that stands in for the working file, non-blocking so that neither side waits
// for the other to open it, and shrinks it to one page.
int openChangeStream(const fs::path& folder, const ImageChange& change) {
    const fs::path fifo = folder / change.workingFile;
    if (::mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the FIFO");
    ::fcntl(fd, F_SETPIPE_SZ, 4096);
    return fd;
}

void resizeImage(const fs::path& folder, const ImageChange& change) {
    const fs::path image = folder / change.image;
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat status{};
    if (fd < 0 || ::fstat(fd, &status) != 0) throw std::runtime_error("cannot open the image");
    const auto oldSize = static_cast<std::uint64_t>(status.st_size);
    if (::ftruncate(fd, static_cast<off_t>(change.newSize)) != 0) throw std::runtime_error("ftruncate failed");
    const std::string fill(65536, change.fill);
    for (std::uint64_t at = oldSize; at < change.newSize;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fill.size(), change.newSize - at));
        const ssize_t written = ::pwrite(fd, fill.data(), n, static_cast<off_t>(at));
        if (written <= 0) throw std::runtime_error("pwrite failed");
        at += static_cast<std::uint64_t>(written);
    }
    ::close(fd);
}

}  // namespace

RunResult runTool(const fs::path& folder, const std::vector<std::string>& arguments,
                  const RunOptions& options) {
    std::vector<std::string> command = toolCommand(options.program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        (options.input && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }

    const int streamFd = options.imageChange ? openChangeStream(folder, *options.imageChange) : -1;

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        const int in = options.input ? inPipe[0] : ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        if (options.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (options.input) ::close(inPipe[0]);

    RunResult result;
    bool streamOpen = streamFd >= 0;
    bool changed = false;
    bool outOpen = true, errOpen = true;
    bool inOpen = options.input.has_value();
    std::size_t inputSent = 0;
    if (inOpen) ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
    while (outOpen || errOpen || inOpen) {
        pollfd fds[4];
        nfds_t count = 0;
        if (outOpen) fds[count++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[count++] = {errPipe[0], POLLIN, 0};
        if (inOpen) fds[count++] = {inPipe[1], POLLOUT, 0};
        if (streamOpen) fds[count++] = {streamFd, POLLIN, 0};
        if (::poll(fds, count, -1) < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == outPipe[0]) drain(outPipe[0], result.out, outOpen);
            if (fds[i].fd == errPipe[0]) drain(errPipe[0], result.err, errOpen);
            if (fds[i].fd == streamFd) {
                // The first write has arrived and nothing is taken out yet: the tool is still
                // inside that write, after its first read and before its second.
                if (!changed && (fds[i].revents & POLLIN)) {
                    resizeImage(folder, *options.imageChange);
                    changed = true;
                }
                drain(streamFd, result.streamed, streamOpen);
            }
            if (fds[i].fd == inPipe[1]) {
                const std::string& input = *options.input;
                const ssize_t n = inputSent < input.size()
                                      ? ::write(inPipe[1], input.data() + inputSent, input.size() - inputSent)
                                      : 0;
                if (n > 0) inputSent += static_cast<std::size_t>(n);
                if (inputSent == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    ::close(inPipe[1]);
                    inOpen = false;
                }
            }
        }
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (inOpen) ::close(inPipe[1]);

    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peakResidentKiB = usage.ru_maxrss;
    if (streamFd >= 0) {
        // The tool is gone; whatever it wrote last is still in the FIFO.
        while (streamOpen) drain(streamFd, result.streamed, streamOpen);
        ::close(streamFd);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Lexical: fs::relative would resolve a symbolic link to its target.
        const std::string relative = entry.path().lexically_relative(folder).generic_string();
        if (entry.is_symlink()) {
            files[relative + "@"] = fs::read_symlink(entry.path()).string();
        } else if (entry.is_fifo()) {
            files[relative + "|"] = "";
        } else if (entry.is_directory()) {
            files[relative + "/"] = "";
        } else {
            files[relative] = readFile(entry.path());
        }
    }
    return files;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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

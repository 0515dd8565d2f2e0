#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace lorvantele::e2e {

/// The runs' folders and files: the shared test support's.
using TempDir = test::TempFolder;
using test::readFile;
using test::writeFile;

/// Changes the image after the tool opened it and before it reads it. The runner creates the
/// working file and holds its lock as another run would; the tool, having opened the image, says
/// that it waits; the runner then resizes or deletes the image and lets go of the lock.
/// Deterministic without touching the tool. Linux only.
struct ImageChange {
    std::string image;        // relative to the folder the tool runs in
    std::string workingFile;  // relative to the folder the tool runs in
    std::uint64_t newSize = 0;
    char fill = 0;            // the bytes a growing image gains
    bool remove = false;      // delete the image instead of resizing it
    bool sync = false;        // write the resized image through to the disk before letting go
};

/// The program a row runs: the builder, the checker, or a POSIX shell to run commands printed.
enum class Program { Builder, Checker, Shell };

/// What the tool's standard output is.
enum class Output { Captured, Closed, DevFull, BrokenPipe };

struct RunOptions {
    /// Bytes fed to the tool's standard input through a pipe; none leaves it at /dev/null.
    std::optional<std::string> input{};
    /// RLIMIT_FSIZE for the tool, with SIGXFSZ ignored so a write fails with EFBIG instead.
    std::optional<unsigned long long> fileSizeLimit{};
    std::optional<ImageChange> imageChange{};
    /// A subfolder to run the tool in, so that files beside it stand outside its folder.
    std::string workDir{};
    Output output = Output::Captured;
    bool closeInput = false;
    bool closeError = false;
    Program program = Program::Builder;
    /// Another program of the tool's platform run in the tool's place, the same way (a Windows
    /// tool's under the same Wine), e.g. {"cmd"}; the arguments follow its name.
    std::vector<std::string> instead{};
    /// With fileSizeLimit: leave SIGXFSZ at its default, so the tool must guard itself.
    bool fileSizeSignalDefault = false;
    /// RLIMIT_AS for the tool, so a run whose memory grows without bound fails instead of taking
    /// the machine's.
    std::optional<unsigned long long> addressSpaceLimit{};
};

struct RunResult {
    std::string out;
    std::string err;
    /// The exit status, or 128 + the signal that ended the tool.
    int status = -1;
    /// The tool's peak resident set size in KiB, from wait4 (it includes the forked copy of the
    /// runner before exec, so keep the runner small when measuring).
    long peakResidentKiB = 0;
};

/// The tool running in the background, its output collected as it comes.
class ToolRun {
public:
    ToolRun(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
            const RunOptions& options = {});
    ~ToolRun();
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    /// Waits until standard error holds `text`; false if the tool ended or a minute went by first.
    bool waitForError(const std::string& text);
    /// Waits for the tool to end.
    RunResult finish();
    /// Sends the tool `signal` (Linux).
    void signal(int signal);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The command that starts the tool: LORVANTELE_TOOL split at spaces, or this build's executable.
/// The checker's is the same command with the executable's name "lorvantele" made
/// "lorvantele-check" (it is built beside the builder everywhere).
std::vector<std::string> toolCommand(Program program = Program::Builder);

/// The platform the tool was built for, which words the system's reasons and reads paths.
enum class Platform { Posix, Windows };

/// Windows when LORVANTELE_TOOL_PLATFORM is "windows" (a Windows build run under Wine), else POSIX.
Platform toolPlatform();

/// Runs the tool with `arguments` in `folder` and collects what it printed and its status.
RunResult runTool(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                  const RunOptions& options = {});

/// Every regular file below `folder` by relative path (with "/"), with its bytes; a directory
/// appears as its path followed by "/" with no contents, a symbolic link as its path followed by
/// "@" with its target as contents (never followed), a FIFO as its path followed by "|", a
/// socket by "%".
std::map<std::string, std::string> filesIn(const std::filesystem::path& folder);

/// Text of hex byte pairs ("61 62 AA") as bytes; spaces are ignored.
std::string hexBytes(const std::string& hex);

}  // namespace lorvantele::e2e

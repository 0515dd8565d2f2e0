// End-to-end: the built tool runs in a fresh temporary folder; standard output, standard error,
// the exit status and every file left in the folder are compared byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_runner.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace lorvantele::e2e {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string helpOutput = readFile(fs::path(LORVANTELE_TEST_DATA) / "help.txt");

// A parse-failure report: the message line, then the usage text (the help output less its
// final extra line feed).
std::string failureReport(const std::string& message) {
    return message + "\n" + helpOutput.substr(0, helpOutput.size() - 1);
}

Files plus(Files files, const Files& more) {
    files.insert(more.begin(), more.end());
    return files;
}

struct Case {
    const char* name;
    Files given;  // a path ending in "/" is a folder
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
    Files left;  // every file in the folder afterwards
    RunOptions options{};
    std::optional<Platform> only{};  // a row about one platform's paths or streams
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Keys as filesIn gives them: "dir/" a folder, "name@" a symbolic link to the contents,
// "name|" a FIFO, "name%" a socket; and "name=" a hard link to the file the contents name (filesIn shows it as
// the regular file it is).
void makeFiles(const fs::path& folder, const Files& files) {
    for (const auto& [path, bytes] : files) {
        const fs::path bare = folder / path.substr(0, path.size() - 1);
        if (path.ends_with("@")) {
            fs::create_symlink(bytes, bare);
        } else if (path.ends_with("|")) {
            if (::mkfifo(bare.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << bare;
        } else if (path.ends_with("%")) {
            // A bound socket leaves its file when closed.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string where = bare.string();
            where.copy(address.sun_path, sizeof address.sun_path - 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ADD_FAILURE() << "socket " << bare;
            }
            if (fd >= 0) ::close(fd);
        } else if (path.ends_with("=")) {
            continue;  // once the file it links to exists
        } else if (path.ends_with("/")) {
            fs::create_directories(folder / path);
        } else {
            fs::create_directories((folder / path).parent_path());
            writeFile(folder / path, bytes);
        }
    }
    for (const auto& [path, target] : files) {
        if (path.ends_with("=")) fs::create_hard_link(folder / target, folder / path.substr(0, path.size() - 1));
    }
}

// Files of several MiB would drown a plain map comparison's message; name the first
// difference instead.
void expectSameFiles(const Files& actual, const Files& expected) {
    if (actual == expected) return;
    for (const auto& [path, bytes] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            ADD_FAILURE() << "missing " << path;
        } else if (found->second != bytes) {
            const auto [a, e] = std::mismatch(found->second.begin(), found->second.end(), bytes.begin(), bytes.end());
            const auto at = static_cast<std::size_t>(a - found->second.begin());
            ADD_FAILURE() << path << ": " << found->second.size() << " bytes, expected " << bytes.size()
                          << "; first difference at byte " << at << ": "
                          << testing::PrintToString(found->second.substr(at, 16)) << " instead of "
                          << testing::PrintToString(bytes.substr(at, 16));
        }
    }
    for (const auto& [path, bytes] : actual) {
        if (!expected.contains(path)) ADD_FAILURE() << "unexpected " << path;
    }
}

void expectRun(const Case& c) {
    if (c.only && *c.only != toolPlatform()) GTEST_SKIP() << "a row for the other platform";
    TempDir folder;
    makeFiles(folder.path(), c.given);
    const RunResult run = runTool(folder.path(), c.arguments, c.options);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    expectSameFiles(filesIn(folder.path()), c.left);
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, OutputsStatusAndFiles) { expectRun(GetParam()); }

// The system's reason for a failure, as the tool's platform words it (Windows: as Wine does).
std::string reason(const char* posix, const char* windows) {
    return toolPlatform() == Platform::Windows ? windows : posix;
}
const std::string notFound = reason("No such file or directory", "File not found.");
const std::string folderAsFile = reason("Is a directory", "Access denied.");
const std::string fileTooLarge = reason("File too large", "General failure.");

const Files abc{{"abc.bin", "abc"}};
const Files abcdef{{"abc.bin", "abcdef"}};

// A few MiB of bytes that differ from their neighbours, so a misplaced or lost piece shows.
std::string patternImage(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string littleEndian(std::uint32_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xFF);
    return text;
}

std::uint32_t byteSum(std::string_view bytes) { return test::sum32Plain(0, test::bytesOf(bytes)); }

using test::hexTagLittle;

// The upgrade file for sum32, little-endian, marks and the whole value on, built record by
// record the plain way; `section` 0 is whole-file mode.
std::string sum32Upgrade(const std::string& image, std::size_t section) {
    std::string file;
    if (section == 0) {
        file = image;
    } else {
        for (std::size_t at = 0, index = 0; at < image.size(); at += section, ++index) {
            const std::string_view data = std::string_view(image).substr(at, section);
            file.append(data);
            file += hexBytes("AAAA") + littleEndian(static_cast<std::uint32_t>(index), 2) +
                    littleEndian(byteSum(data), 4);
        }
    }
    return file + littleEndian(byteSum(image), 4);
}

// Made on first use: each test runs in its own process, and only a few rows need these MiB.
const std::string& bigImage() {
    static const std::string image = patternImage(8 << 20);
    return image;
}

// More than a pipe's buffer, so the tool's reads come back short.
const std::string pipedImage = patternImage(250'000);
const std::string pipedUpgrade = sum32Upgrade(pipedImage, 100'000);
const std::string pipedTag = hexTagLittle(byteSum(pipedImage));

// The cut falls inside the second read buffer's gathered write, part way into a section.
constexpr std::size_t fileSizeCut = 1'500'001;

// The image shrinks to a length that is no multiple of the section, after the first read.
constexpr std::size_t shrunkSize = (5 << 20) + 123;

// The image grows by bytes of 0x5A after the first read; read in whole-file mode.
constexpr std::size_t grownSize = (12 << 20) + 77;

// The same for a 3 MiB image, copied in chunks: a length inside a chunk, and growth past a chunk.
constexpr std::size_t chunkedShrunkSize = (1 << 20) + 123;
constexpr std::size_t chunkedGrownSize = (3 << 20) + (300 << 10) + 77;

const std::string waitingNote = "waiting for another run to finish with img.bin.sum32\n";

// The same bytes on every read until the system restarts.
const std::string procVersion = readFile("/proc/version");
const std::string procVersionTag = hexTagLittle(byteSum(procVersion));
const std::string cpusOnline = readFile("/sys/devices/system/cpu/online");

std::string withoutWholeValue(const std::string& upgrade) { return upgrade.substr(0, upgrade.size() - 4); }

std::string repeated(const std::string& text, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += text;
    return all;
}

const std::string manyNotesImage = patternImage(10'000);

std::string oneByteRecordsWithZeroValues(const std::string& image) {
    std::string file;
    for (const char byte : image) file += std::string(1, byte) + std::string(4, '\0');
    return file;
}

const std::string abcdefLittleRecords = hexBytes("61626364 AAAA 0000 8A010000  6566 AAAA 0100 CB000000");
const std::string abcdefBigRecords = hexBytes("61626364 AAAA 0000 0000018A  6566 AAAA 0001 000000CB");

// The checker's rows: upgrade files as the rows above have the builder write them.
const RunOptions checker{.program = Program::Checker};
const std::string abcName = "abc.bin.sum32[55020000]";
const std::string abcRecords = abcdefLittleRecords + hexBytes("55020000");
const Files abcUpgrade{{abcName, abcRecords}};
const std::string abcOk = abcName +
    ": OK sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value appended; image 6 bytes; "
    "made by lorvantele -n abc.bin -s 4\n";
const Files crcUpgrade{{"v.bin.crc32[2639f4cb]", "123456789" + hexBytes("2639F4CB")}};
const std::string crcOk = "v.bin.crc32[2639f4cb]: OK crc32, little-endian, whole file, whole value appended; "
                          "image 9 bytes; made by lorvantele -n v.bin -t crc32\n";
// "e" made "f": section 1's sum is 0xCC, its record says 0xCB.
const Files abcCorrupt{{abcName, hexBytes("61626364 AAAA 0000 8A010000  6666 AAAA 0100 CB000000 55020000")}};
const std::string abcFailed = abcName +
    ": FAILED section 1 at offset 18: wrong check value, expected cc000000, found cb000000 (sum32, little-endian, "
    "2 sections of 4 bytes with mark and index, whole value appended; image 6 bytes)\n";
const Files zeros{{"z.bin.sum32[00000000]", std::string(8, '\0')}};
const Files zeroLed{{"z.bin.sum32[26010000]", std::string(1 << 20, '\0') + "abc" + hexBytes("26010000")}};
const std::string abcJson =
    R"({"file":"abc.bin.sum32[55020000]","fileSize":26,"layout":{"command":"lorvantele -n abc.bin -s 4",)"
    R"("description":"sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value appended; image 6 )"
    R"(bytes","imageSize":6,"marks":true,"order":"little","section":4,"sections":2,"type":"sum32","value":"55020000",)"
    R"("wholeValue":true},"status":"ok","tag":"55020000"})"
    "\n";
// One section of 9 bytes: -s 09 is 9, as the builder reads it.
const std::string nineName = "n.bin.sum32[dd010000]";
const Files nineUpgrade{{nineName, sum32Upgrade("123456789", 9)}};
const std::string abcCrcName = "abc.bin.crc32[ef398e4b]";
const std::string abcCrcRecords = "abcdef" + hexBytes("EF398E4B");
std::string abcWritten(const std::string& path) { return abcOk.substr(0, abcOk.size() - 1) + "; image written to " + path + "\n"; }
std::string extractRefusal(const std::string& what) {
    return "--extract: " + what + ": give a missing name, a regular file or a folder (- for standard output)\n";
}
const std::string usageHint = "\nRun with --help for more information.\n";
// Large enough to be checked in slices on several threads.
const std::string slicedImage = patternImage(33 << 20);
const std::string slicedName = "big.bin.sum32[" + hexTagLittle(byteSum(slicedImage)) + "]";
const Files slicedUpgrade{{slicedName, sum32Upgrade(slicedImage, 4096)}};

const Case cases[] = {
    // The main paths, with the layouts worked through by hand.
    {"WholeFileSum32Little", abc, {"-n", "abc.bin"}, "abc.bin 3 sum32 26010000\n", "", 0,
     plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("616263 26010000")}})},
    {"WholeFileSum32Big", abc, {"-n", "abc.bin", "-e", "big"}, "abc.bin 3 sum32 00000126\n", "", 0,
     plus(abc, {{"abc.bin.sum32[00000126]", hexBytes("616263 00000126")}})},
    {"WholeFileCrc32", {{"v.bin", "123456789"}}, {"-n", "v.bin", "-t", "crc32"}, "v.bin 9 crc32 2639f4cb\n", "", 0,
     {{"v.bin", "123456789"}, {"v.bin.crc32[2639f4cb]", "123456789" + hexBytes("2639F4CB")}}},
    {"SectionsLittle", abcdef, {"-n", "abc.bin", "-s", "4"}, "abc.bin 6 sum32 55020000\n", "", 0,
     plus(abcdef, {{"abc.bin.sum32[55020000]", abcdefLittleRecords + hexBytes("55020000")}})},
    {"SectionsBig", abcdef, {"-n", "abc.bin", "--section=4", "-e=big"}, "abc.bin 6 sum32 00000255\n", "", 0,
     plus(abcdef, {{"abc.bin.sum32[00000255]", abcdefBigRecords + hexBytes("00000255")}})},
    {"SectionsWithoutMarks", abcdef, {"-n", "abc.bin", "-s", "4", "-p", "0"}, "abc.bin 6 sum32 55020000\n", "", 0,
     plus(abcdef, {{"abc.bin.sum32[55020000]", hexBytes("61626364 8A010000 6566 CB000000 55020000")}})},
    {"NoWholeValueStillTagged", abcdef, {"-n", "abc.bin", "-s", "4", "-c", "2"}, "abc.bin 6 sum32 55020000\n", "", 0,
     plus(abcdef, {{"abc.bin.sum32[55020000]", abcdefLittleRecords}})},
    {"EmptyImageSectioned", {{"e.bin", ""}}, {"-n", "e.bin", "-s", "4"}, "e.bin 0 sum32 00000000\n", "", 0,
     {{"e.bin", ""}, {"e.bin.sum32[00000000]", hexBytes("00000000")}}},
    {"EmptyImageWholeCrc32", {{"e.bin", ""}}, {"-n", "e.bin", "-t", "crc32"}, "e.bin 0 crc32 00000000\n", "", 0,
     {{"e.bin", ""}, {"e.bin.crc32[00000000]", hexBytes("00000000")}}},
    {"SectionOfOneByte", abc, {"-n", "abc.bin", "-s", "1", "-p", "0", "-c", "0"}, "abc.bin 3 sum32 26010000\n", "", 0,
     plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("61 61000000 62 62000000 63 63000000")}})},
    {"HugeSectionIsOneRecord", abc, {"-n", "abc.bin", "-s", "9223372036854775807"}, "abc.bin 3 sum32 26010000\n", "", 0,
     plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("616263 AAAA 0000 26010000 26010000")}})},
    {"NegativeSectionIsWholeFile", abc, {"-n", "abc.bin", "-s", "-9223372036854775808"}, "abc.bin 3 sum32 26010000\n",
     "", 0, plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("616263 26010000")}})},

    // Names: the output lands in the current folder, named after the image's last element.
    {"InputInAnotherFolder", {{"fw/app.bin", "abc"}}, {"-n", "fw/app.bin"}, "fw/app.bin 3 sum32 26010000\n", "", 0,
     {{"fw/", ""}, {"fw/app.bin", "abc"}, {"app.bin.sum32[26010000]", hexBytes("616263 26010000")}}},
    // On POSIX a backslash is part of a file name, yet the base name is still cut at it.
    {"BackslashSeparatesOnEveryBuild", {{"fw\\app.bin", "abc"}}, {"-n", "fw\\app.bin"}, "fw\\app.bin 3 sum32 26010000\n",
     "", 0, {{"fw\\app.bin", "abc"}, {"app.bin.sum32[26010000]", hexBytes("616263 26010000")}}, {}, Platform::Posix},
    {"BackslashPathIntoFolder", {{"fw/app.bin", "abc"}}, {"-n", "fw\\app.bin"}, "fw\\app.bin 3 sum32 26010000\n", "", 0,
     {{"fw/", ""}, {"fw/app.bin", "abc"}, {"app.bin.sum32[26010000]", hexBytes("616263 26010000")}}, {}, Platform::Windows},
    // A drive with no separator after it: the drive's current folder (Wine maps Z: to /).
    {"DriveRelativePath", {{"fw/sub/app.bin", "abc"}}, {"-n", "Z:fw/sub\\app.bin"}, "Z:fw/sub\\app.bin 3 sum32 26010000\n",
     "", 0,
     {{"fw/", ""}, {"fw/sub/", ""}, {"fw/sub/app.bin", "abc"}, {"app.bin.sum32[26010000]", hexBytes("616263 26010000")}},
     {}, Platform::Windows},
    // Arguments, paths and the summary keep every character, whatever the system's code page.
    {"ChineseFileName", {{"固件.bin", "abc"}}, {"-n", "固件.bin"}, "固件.bin 3 sum32 26010000\n", "", 0,
     {{"固件.bin", "abc"}, {"固件.bin.sum32[26010000]", hexBytes("616263 26010000")}}},
    {"StaleWorkingFileIsNotCarried", plus(abc, {{"abc.bin.sum32", "STALE"}}), {"-n", "abc.bin"},
     "abc.bin 3 sum32 26010000\n", "", 0, plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("616263 26010000")}})},
    {"ExistingFinalFileIsReplaced", plus(abc, {{"abc.bin.sum32[26010000]", "OLD"}}), {"-n", "abc.bin"},
     "abc.bin 3 sum32 26010000\n", "", 0, plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("616263 26010000")}})},

    // Problems the run reports and survives: status 1.
    {"UnknownByteOrder", abc, {"-n", "abc.bin", "-e", "Big"}, "错误: 未知的大小端类型 Big\n", "", 1,
     plus(abc, {{"abc.bin.sum32", ""}})},
    {"UnknownByteOrderLeavesOldWorkingFile", plus(abc, {{"abc.bin.sum32", "OLD"}}), {"-n", "abc.bin", "-e", "BIG"},
     "错误: 未知的大小端类型 BIG\n", "", 1, plus(abc, {{"abc.bin.sum32", "OLD"}})},
    {"UnknownTypeWholeFile", abc, {"-n", "abc.bin", "-t", "md5"}, "abc.bin 3 md5 00000000\n", "unKown type: md5", 1,
     plus(abc, {{"abc.bin.md5[00000000]", hexBytes("616263 00000000")}})},
    {"UnknownTypeNotesEveryValue", abc, {"-n", "abc.bin", "-t", "SUM32", "-s", "2", "-p", "0"},
     "abc.bin 3 SUM32 00000000\n", "unKown type: SUM32unKown type: SUM32unKown type: SUM32", 1,
     plus(abc, {{"abc.bin.SUM32[00000000]", hexBytes("6162 00000000 63 00000000 00000000")}})},
    {"RenameOntoNonEmptyFolder", plus(abc, {{"abc.bin.sum32[26010000]/keep", "k"}}), {"-n", "abc.bin"},
     "abc.bin 3 sum32 26010000\n重命名文件出错： rename abc.bin.sum32 abc.bin.sum32[26010000]: " + folderAsFile + "\n", "", 1,
     plus(abc, {{"abc.bin.sum32[26010000]/", ""},
                {"abc.bin.sum32[26010000]/keep", "k"},
                {"abc.bin.sum32", hexBytes("616263 26010000")}})},

    // Aborts: status 2, the failure on standard error, no summary, no rename.
    {"MissingInput", {}, {"-n", "missing.bin"}, "", "open missing.bin: " + notFound + "\n", 2, {}},
    {"FolderAsInput", {{"dir/", ""}}, {"-n", "dir"}, "", "open dir: " + folderAsFile + "\n", 2, {{"dir/", ""}}},
    {"WriteFailsUnderFileSizeLimit", {{"big.bin", std::string(100, 'x')}}, {"-n", "big.bin", "-s", "30"}, "",
     "write big.bin.sum32: " + fileTooLarge + "\n", 2,
     {{"big.bin", std::string(100, 'x')}, {"big.bin.sum32", std::string(30, 'x') + hexBytes("AAAA 0000 100E0000") + "xx"}},
     RunOptions{std::nullopt, 40, std::nullopt}},
    // What sits at the working name is never written through: a link is not followed, a FIFO
    // cannot hold the run, a file with other names keeps what those names hold.
    {"SymlinkAtWorkingNameLeavesVictimAlone", {{"victim.txt", "keep"}, {"run/abc.bin", "abc"}, {"run/abc.bin.sum32@", "../victim.txt"}},
     {"-n", "abc.bin"}, "", "open abc.bin.sum32: is a symbolic link\n", 2,
     {{"victim.txt", "keep"}, {"run/", ""}, {"run/abc.bin", "abc"}, {"run/abc.bin.sum32@", "../victim.txt"}},
     RunOptions{.workDir = "run"}, Platform::Posix},
    {"DanglingSymlinkAtWorkingNameCreatesNothing", {{"run/abc.bin", "abc"}, {"run/abc.bin.sum32@", "../made.txt"}},
     {"-n", "abc.bin"}, "", "open abc.bin.sum32: is a symbolic link\n", 2,
     {{"run/", ""}, {"run/abc.bin", "abc"}, {"run/abc.bin.sum32@", "../made.txt"}}, RunOptions{.workDir = "run"},
     Platform::Posix},
    {"SymlinkToDevNullAtWorkingName", plus(abc, {{"abc.bin.sum32@", "/dev/null"}}), {"-n", "abc.bin"}, "",
     "open abc.bin.sum32: is a symbolic link\n", 2, plus(abc, {{"abc.bin.sum32@", "/dev/null"}}), {}, Platform::Posix},
    // Regression: emptying the working file emptied the image it linked to.
    {"WorkingFileLinkedToImageLeavesImageAlone", plus(abc, {{"abc.bin.sum32@", "abc.bin"}}), {"-n", "abc.bin"}, "",
     "open abc.bin.sum32: is a symbolic link\n", 2, plus(abc, {{"abc.bin.sum32@", "abc.bin"}}), {}, Platform::Posix},
    {"FifoAtWorkingNameDoesNotHang", plus(abc, {{"abc.bin.sum32|", ""}}), {"-n", "abc.bin"}, "",
     "open abc.bin.sum32: not a regular file\n", 2, plus(abc, {{"abc.bin.sum32|", ""}}), {}, Platform::Posix},
    {"HardLinkAtWorkingNameLeavesOtherNameAlone", {{"victim.txt", "keep"}, {"run/abc.bin", "abc"}, {"run/abc.bin.sum32=", "victim.txt"}},
     {"-n", "abc.bin"}, "", "open abc.bin.sum32: has other hard links\n", 2,
     {{"victim.txt", "keep"}, {"run/", ""}, {"run/abc.bin", "abc"}, {"run/abc.bin.sum32", "keep"}}, RunOptions{.workDir = "run"}},
    {"HardLinkToImageAtWorkingName", plus(abc, {{"abc.bin.sum32=", "abc.bin"}}), {"-n", "abc.bin"}, "",
     "open abc.bin.sum32: has other hard links\n", 2, plus(abc, {{"abc.bin.sum32", "abc"}})},
    // A type is part of a file name in the current folder and never leads out of it.
    {"TypeWithPathLeavesOtherFoldersAlone",
     {{"important.conf", "keep"}, {"run/abc.bin", "abc"}, {"run/abc.bin.d/", ""}}, {"-n", "abc.bin", "-t", "d/../../important.conf"},
     "", "type d/../../important.conf: not usable in a file name\n", 2,
     {{"important.conf", "keep"}, {"run/", ""}, {"run/abc.bin", "abc"}, {"run/abc.bin.d/", ""}}, RunOptions{.workDir = "run"}},
    {"TypeWithBackslash", abc, {"-n", "abc.bin", "-t", "x\\y"}, "", "type x\\y: not usable in a file name\n", 2, abc},
    {"TypeWithCharacterWindowsNamesCannotHold", abc, {"-n", "abc.bin", "-t", "a:b"}, "",
     "type a:b: not usable in a file name\n", 2, abc, {}, Platform::Windows},
    // Windows drops a name's trailing dot, so an empty type names the image itself.
    {"EmptyTypeWorkingNameIsTheImage", abc, {"-n", "abc.bin", "-t", ""}, "",
     "open abc.bin.: same file as the image abc.bin\n", 2, abc, {}, Platform::Windows},
    {"WorkingNameHeldByFolder", plus(abc, {{"abc.bin.sum32/", ""}}), {"-n", "abc.bin"}, "",
     "open abc.bin.sum32: " + folderAsFile + "\n", 2, plus(abc, {{"abc.bin.sum32/", ""}})},
    {"ReadFailsAfterOpen", {}, {"-n", "/proc/self/mem"}, "", "read /proc/self/mem: Input/output error\n", 2,
     {{"mem.sum32", ""}}, {}, Platform::Posix},

    // Standard streams: a closed one never becomes a file the run opens, and a summary that
    // cannot be delivered is not a success.
    {"ClosedInputAndOutputStayOutOfTheFile", abcdef, {"-n", "abc.bin", "-s", "4"}, "",
     "write standard output: stream was closed at start\n", 1,
     plus(abcdef, {{"abc.bin.sum32[55020000]", abcdefLittleRecords + hexBytes("55020000")}}),
     RunOptions{.output = Output::Closed, .closeInput = true}, Platform::Posix},
    {"ClosedErrorKeepsNotesOutOfTheFile", abc, {"-n", "abc.bin", "-t", "zz"}, "abc.bin 3 zz 00000000\n", "", 1,
     plus(abc, {{"abc.bin.zz[00000000]", hexBytes("616263 00000000")}}),
     RunOptions{.closeInput = true, .closeError = true}, Platform::Posix},
    {"SummaryOnFullDevice", abc, {"-n", "abc.bin"}, "", "write standard output: No space left on device\n", 1,
     plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("616263 26010000")}}), RunOptions{.output = Output::DevFull},
     Platform::Posix},
    {"SummaryIntoBrokenPipe", abc, {"-n", "abc.bin"}, "", "write standard output: Broken pipe\n", 1,
     plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("616263 26010000")}}), RunOptions{.output = Output::BrokenPipe},
     Platform::Posix},
    {"HelpOnFullDevice", {}, {"-h"}, "", "write standard output: No space left on device\n", 1, {},
     RunOptions{.output = Output::DevFull}, Platform::Posix},
    {"ParseFailureOnFullDeviceStays2", {}, {}, "", "write standard output: No space left on device\n", 2, {},
     RunOptions{.output = Output::DevFull}, Platform::Posix},
    // One note per check value, byte for byte, however they are sent.
    {"UnknownTypeNotesForManySections", {{"many.bin", manyNotesImage}}, {"-n", "many.bin", "-t", "x", "-s", "1", "-p", "0", "-c", "0"},
     "many.bin 10000 x 00000000\n", repeated("unKown type: x", 10001), 1,
     {{"many.bin", manyNotesImage}, {"many.bin.x[00000000]", oneByteRecordsWithZeroValues(manyNotesImage)}}},

    // The image read from a pipe: its size is what came through. (Windows has no path for the
    // standard input.)
    {"ImageFromPipe", {}, {"-n", "/dev/stdin", "-s", "4"}, "/dev/stdin 6 sum32 55020000\n", "", 0,
     {{"stdin.sum32[55020000]", abcdefLittleRecords + hexBytes("55020000")}}, RunOptions{"abcdef", std::nullopt, std::nullopt},
     Platform::Posix},
    // A pipe hands over at most its buffer per read; sections stay 100,000 bytes regardless.
    {"PipeShortReadsDoNotCutSections", {}, {"-n", "/dev/stdin", "-s", "100000"},
     "/dev/stdin 250000 sum32 " + pipedTag + "\n", "", 0,
     {{"stdin.sum32[" + pipedTag + "]", pipedUpgrade}}, RunOptions{pipedImage, std::nullopt, std::nullopt},
     Platform::Posix},
    // procfs gives size 0 for a file that yields bytes, so it is read like a pipe. An ordinary
    // file that was empty at the open and then yields bytes did change (a linker rewriting it).
    {"ProcfsImageIsCopied", {}, {"-n", "/proc/version"},
     "/proc/version " + std::to_string(procVersion.size()) + " sum32 " + procVersionTag + "\n", "", 0,
     {{"version.sum32[" + procVersionTag + "]", procVersion + littleEndian(byteSum(procVersion), 4)}}, {},
     Platform::Posix},
    // sysfs says 4096 bytes for every file.
    {"SysfsImageIsCopied", {}, {"-n", "/sys/devices/system/cpu/online"},
     "/sys/devices/system/cpu/online " + std::to_string(cpusOnline.size()) + " sum32 " + hexTagLittle(byteSum(cpusOnline)) +
         "\n",
     "", 0, {{"online.sum32[" + hexTagLittle(byteSum(cpusOnline)) + "]", cpusOnline + littleEndian(byteSum(cpusOnline), 4)}},
     {}, Platform::Posix},
    {"EmptyAtOpenThenGrowsIsChanged", {{"img.bin", ""}}, {"-n", "img.bin"}, "",
     waitingNote + "read img.bin: changed while it was read\n", 2, {{"img.bin", "ZZZZZ"}, {"img.bin.sum32", "ZZZZZ"}},
     RunOptions{.imageChange = ImageChange{"img.bin", "img.bin.sum32", 5, 'Z'}}, Platform::Posix},

    // The command line: failures report the message and the usage text and touch nothing.
    {"NoArguments", {}, {}, failureReport("[-n|--name] is required"), "", 2, {}},
    {"UnknownArgument", abc, {"-n", "abc.bin", "extra"}, failureReport("unknown arguments extra"), "", 2, abc},
    {"BadInteger", abc, {"-n", "abc.bin", "-s", "1k"}, failureReport("[-s|--section] bad integer value [1k]"), "", 2, abc},
    {"HelpRequest", {}, {"-h"}, helpOutput, "", 0, {}},
    {"HelpInEqualsToken", abc, {"-n=hello.bin", "bogus"}, helpOutput, "", 0, abc},
    {"HelpDesignatedTwice", {}, {"-hh"}, failureReport("[-h|--help] can only be present once"), "", 2, {}},
    {"HelpEmptyValueBeforeHelp", {}, {"--help=", "-h"}, failureReport("not enough arguments for -h|--help"), "", 2, {}},
    {"HelpTwiceInOneTokenBeforeHelp", abc, {"-n", "abc.bin", "-xhh", "--help"},
     failureReport("[-h|--help] can only be present once"), "", 2, abc},
    {"HelpNotReachedAfterUpperCase", abc, {"-n", "abc.bin", "-H"}, failureReport("unknown arguments -H"), "", 2, abc},

    // The checker: OK with the layout found or given, in either order and type.
    {"CheckFindsLayout", abcUpgrade, {abcName}, abcOk, "", 0, abcUpgrade, checker},
    {"CheckLayoutGiven", abcUpgrade, {"-s", "4", "-p", "1", "-c", "1", "--en", "little", abcName}, abcOk, "", 0, abcUpgrade,
     checker},
    {"CheckCrc32WholeFile", crcUpgrade, {"v.bin.crc32[2639f4cb]"}, crcOk, "", 0, crcUpgrade, checker},
    {"CheckBigEndian", {{"abc.bin.sum32[00000255]", abcdefBigRecords + hexBytes("00000255")}}, {"abc.bin.sum32[00000255]"},
     "abc.bin.sum32[00000255]: OK sum32, big-endian, 2 sections of 4 bytes with mark and index, whole value "
     "appended; image 6 bytes; made by lorvantele -n abc.bin -e big -s 4\n",
     "", 0, {{"abc.bin.sum32[00000255]", abcdefBigRecords + hexBytes("00000255")}}, checker},
    {"CheckInSlices", slicedUpgrade, {slicedName},
     slicedName + ": OK sum32, little-endian, 8448 sections of 4096 bytes with mark and index, whole value appended; "
                  "image 34603008 bytes; made by lorvantele -n big.bin -s 4096\n",
     "", 0, slicedUpgrade, checker},
    {"CheckTagGivenForWorkingName", {{"abc.bin.sum32", abcRecords}}, {"--tag", "55020000", "abc.bin.sum32"},
     "abc.bin.sum32: OK sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value appended; "
     "image 6 bytes; made by lorvantele -n abc.bin -s 4\n",
     "", 0, {{"abc.bin.sum32", abcRecords}}, checker},
    // FAILED names the first problem, where it is and the layout it was checked against.
    {"CheckFailedSectionValue", abcCorrupt, {abcName}, abcFailed, "", 1, abcCorrupt, checker},
    {"CheckWrongTag", {{"abc.bin.sum32[55020001]", abcRecords}}, {"abc.bin.sum32[55020001]"},
     "abc.bin.sum32[55020001]: FAILED the tag does not match the whole value, expected 55020000, found 55020001 "
     "(sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value appended; image 6 bytes)\n",
     "", 1, {{"abc.bin.sum32[55020001]", abcRecords}}, checker},
    {"CheckCutShort", {{abcName, abcRecords.substr(0, abcRecords.size() - 1)}}, {abcName},
     abcName + ": FAILED at offset 25: file cut short by 1 byte, expected 26 bytes, found 25 bytes (sum32, little-endian, 2 "
               "sections of 4 bytes with mark and index, whole value appended; image 6 bytes)\n",
     "", 1, {{abcName, abcRecords.substr(0, abcRecords.size() - 1)}}, checker},
    // With the layout given, the count of bytes missing or added at the end.
    {"CheckWholeValueMissingLayoutGiven", {{abcName, abcdefLittleRecords}}, {"-s", "4", "-p", "1", "-c", "1", abcName},
     abcName + ": FAILED at offset 22: file cut short by 4 bytes: the whole value is missing (sum32, little-endian, 2 "
               "sections of 4 bytes with mark and index, whole value appended; image 6 bytes)\n",
     "", 1, {{abcName, abcdefLittleRecords}}, checker},
    // Under sum32 every section size fits leading zeros; where they are longer than the rest and
    // 4 bytes, sections without marks or whole value whose last holds the rest fit too, each
    // count of them an image of its own. The builder's defaults come first, and settle it.
    {"CheckZeroLedImage", zeroLed, {"z.bin.sum32[26010000]"},
     "z.bin.sum32[26010000]: AMBIGUOUS layouts that give different images fit, among them: sum32, little-endian, "
     "whole file, whole value appended; image 1048579 bytes | sum32, little-endian, 2 sections of 1048572 bytes "
     "without mark and index, no whole value; image 1048575 bytes | sum32, little-endian, 3 sections of 524284 bytes "
     "without mark and index, no whole value; image 1048571 bytes; tell them apart with one of: [-s 0 -c 1] "
     "[-s 1048572 -c 0 -p 0] [-s 524284 -c 0 -p 0]\n",
     "", 2, zeroLed, checker},
    {"CheckZeroLedImageSettled", zeroLed, {"-s", "0", "-c", "1", "z.bin.sum32[26010000]"},
     "z.bin.sum32[26010000]: OK sum32, little-endian, whole file, whole value appended; image 1048579 bytes; made by "
     "lorvantele -n z.bin\n",
     "", 0, zeroLed, checker},
    // Zero bytes under sum32 fit many layouts: status 2 and what tells them apart, until given.
    {"CheckAmbiguous", zeros, {"z.bin.sum32[00000000]"},
     "z.bin.sum32[00000000]: AMBIGUOUS layouts that give different images fit, among them: sum32, little-endian, "
     "whole file, whole value appended; image 4 bytes | sum32, little-endian, whole file, no whole value; image 8 "
     "bytes; tell them apart with one of: [-s 0 -c 1] [-s 0 -c 0]\n",
     "", 2, zeros, checker},
    {"CheckAmbiguitySettled", zeros, {"-s", "0", "-c", "1", "z.bin.sum32[00000000]"},
     "z.bin.sum32[00000000]: OK sum32, little-endian, whole file, whole value appended; image 4 bytes; made by "
     "lorvantele -n z.bin\n",
     "", 0, zeros, checker},
    // --extract: the image under PATH once the file checks, or on standard output; nothing
    // when it fails.
    {"CheckExtract", abcUpgrade, {"-x", "out.bin", abcName},
     abcOk.substr(0, abcOk.size() - 1) + "; image written to out.bin\n", "", 0, plus(abcUpgrade, {{"out.bin", "abcdef"}}),
     checker},
    {"CheckExtractToStandardOutput", abcUpgrade, {"--extract=-", abcName}, "abcdef", abcOk, 0, abcUpgrade, checker},
    // A closed standard output never becomes the extracted image's file, and a report that
    // cannot be delivered is no answer.
    {"CheckExtractWithClosedOutputKeepsReportsOut", abcUpgrade, {"-x", "out.bin", abcName}, "",
     "write standard output: stream was closed at start\n", 2, plus(abcUpgrade, {{"out.bin", "abcdef"}}),
     RunOptions{.output = Output::Closed, .closeInput = true, .program = Program::Checker}, Platform::Posix},
    {"CheckReportOnFullDevice", abcUpgrade, {abcName}, "", "write standard output: No space left on device\n", 2,
     abcUpgrade, RunOptions{.output = Output::DevFull, .program = Program::Checker}, Platform::Posix},
    {"CheckExtractNothingWhenFailed", abcCorrupt, {"-x", "out.bin", abcName}, abcFailed, "", 1, abcCorrupt, checker},
    {"CheckExtractSeveralIntoFolder", plus(plus(abcUpgrade, crcUpgrade), {{"out/", ""}}),
     {"-x", "out", abcName, "v.bin.crc32[2639f4cb]"},
     abcOk.substr(0, abcOk.size() - 1) + "; image written to out/abc.bin\n" + crcOk.substr(0, crcOk.size() - 1) +
         "; image written to out/v.bin\n",
     "", 0, plus(plus(abcUpgrade, crcUpgrade), {{"out/", ""}, {"out/abc.bin", "abcdef"}, {"out/v.bin", "123456789"}}),
     checker},
    {"CheckJson", abcUpgrade, {"--json", abcName}, abcJson, "", 0, abcUpgrade, checker},
    // What cannot be checked says why, with status 2, which wins over 1.
    {"CheckUnknownType", {{"abc.bin.md5[00000000]", "abc"}}, {"abc.bin.md5[00000000]"},
     "abc.bin.md5[00000000]: ERROR unknown type md5 in the name: give -t sum32 or -t crc32\n", "", 2,
     {{"abc.bin.md5[00000000]", "abc"}}, checker},
    // A renamed image has a type but no tag; a second download's " (1)" follows the tag.
    {"CheckRenamedImageNeedsTypeAndTag", {{"app.bin", abcRecords}}, {"app.bin"},
     "app.bin: ERROR unknown type bin in the name: give -t sum32 or -t crc32, and --tag with the tag it was made "
     "with, as the name carries none\n",
     "", 2, {{"app.bin", abcRecords}}, checker},
    {"CheckDownloadCopySuffixNamed", {{abcName + " (1)", abcRecords}}, {abcName + " (1)"},
     abcName + " (1): ERROR unknown type sum32[55020000] (1): the name has \" (1)\" after its tag, as a second "
               "download of a file gets; rename it " + abcName + " or give -t sum32 --tag 55020000\n",
     "", 2, {{abcName + " (1)", abcRecords}}, checker},
    {"CheckDownloadCopyAsHinted", {{abcName + " (1)", abcRecords}}, {"-t", "sum32", "--tag", "55020000", abcName + " (1)"},
     abcName + " (1)" + abcOk.substr(abcName.size()), "", 0, {{abcName + " (1)", abcRecords}}, checker},
    {"CheckNoTypeInName", {{"image", "abc"}}, {"image"}, "image: ERROR no type in the name: give -t sum32 or -t crc32\n",
     "", 2, {{"image", "abc"}}, checker},
    {"CheckFolder", {{"fw.crc32/", ""}}, {"fw.crc32"}, "fw.crc32: ERROR not a regular file\n", "", 2, {{"fw.crc32/", ""}},
     checker},
    {"CheckMissingFile", {}, {"gone.crc32"}, "gone.crc32: ERROR stat gone.crc32: " + notFound + "\n", "", 2, {}, checker},
    {"CheckMixedResults", plus(crcUpgrade, {{"abc.bin.sum32[55020001]", abcRecords}}),
     {"v.bin.crc32[2639f4cb]", "abc.bin.sum32[55020001]", "gone.crc32"},
     crcOk +
         "abc.bin.sum32[55020001]: FAILED the tag does not match the whole value, expected 55020000, found 55020001 "
         "(sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value appended; image 6 bytes)\n"
         "gone.crc32: ERROR stat gone.crc32: " + notFound + "\n",
     "", 2, plus(crcUpgrade, {{"abc.bin.sum32[55020001]", abcRecords}}), checker},
    {"CheckQuietPrintsOnlyProblems", plus(crcUpgrade, abcCorrupt), {"-q", "v.bin.crc32[2639f4cb]", abcName}, abcFailed, "",
     1, plus(crcUpgrade, abcCorrupt), checker},
    {"CheckUsageError", abcUpgrade, {"-s", "0x400", abcName}, "", "--section: not a decimal integer: 0x400" + usageHint, 2,
     abcUpgrade, checker},
    {"CheckNoFile", {}, {}, "", "FILE is required\nRun with --help for more information.\n", 2, {}, checker},
    // The builder's spellings of its options and its integers: decimal, an optional sign, any
    // leading zeros; -c and -p are on at exactly 1, off at any other integer.
    {"CheckBuilderSpellingsWithEquals", abcUpgrade, {"-t=sum32", "-e=little", "-s=0004", "-c=+1", "-p=1", abcName}, abcOk,
     "", 0, abcUpgrade, checker},
    // The builder refuses a value run into its letter, and so does the checker.
    {"CheckBuilderSpellingsJoined", abcUpgrade, {"-tsum32", "-elittle", "-s4", "-c1", "-p01", abcName}, "",
     "-tsum32: write -t apart, as -t VALUE, -t=VALUE, --type=VALUE or --type VALUE" + usageHint, 2, abcUpgrade, checker},
    {"CheckBuilderSpellingsLong", abcUpgrade,
     {"--type", "sum32", "--en=little", "--section", "+4", "--addcheck=1", "--addpos", "1", abcName}, abcOk, "", 0,
     abcUpgrade, checker},
    {"CheckSectionLeadingZeroIsDecimal", nineUpgrade, {"-s", "09", nineName},
     nineName + ": OK sum32, little-endian, 1 section of 9 bytes with mark and index, whole value appended; image 9 "
                "bytes; made by lorvantele -n n.bin -s 9\n",
     "", 0, nineUpgrade, checker},
    {"CheckAnyIntegerButOneIsOff", {{abcName, abcdefLittleRecords}}, {"-c", "2", "-p", "1", "-s", "4", abcName},
     abcName + ": OK sum32, little-endian, 2 sections of 4 bytes with mark and index, no whole value; image 6 bytes; "
               "made by lorvantele -n abc.bin -s 4 -c 0\n",
     "", 0, {{abcName, abcdefLittleRecords}}, checker},
    {"CheckNegativeSectionIsWholeFile", crcUpgrade, {"-s", "-5", "-c", "1", "v.bin.crc32[2639f4cb]"}, crcOk, "", 0,
     crcUpgrade, checker},
    // A first record wrong in both orders, the layout given: the orders tie, and the problem is
    // told little-endian, expected and found as the file holds them.
    {"CheckFirstRecordWrongInBothOrdersIsToldLittleEndian",
     {{"g.bin.sum32", hexBytes("61626364 AAAA 0000 11223344 65666768 AAAA 0100 9A010000 24030000")}},
     {"-s", "4", "-p", "1", "-c", "1", "g.bin.sum32"},
     "g.bin.sum32: FAILED section 0 at offset 8: wrong check value, expected 8a010000, found 11223344 (sum32, "
     "little-endian, 2 sections of 4 bytes with mark and index, whole value appended; image 8 bytes)\n",
     "", 1, {{"g.bin.sum32", hexBytes("61626364 AAAA 0000 11223344 65666768 AAAA 0100 9A010000 24030000")}}, checker},
    {"CheckSpellingOutsideTheBuilders", abcUpgrade, {"-qt", "sum32", abcName}, "",
     "-qt: write -t apart, as -t VALUE, -t=VALUE, --type=VALUE or --type VALUE" + usageHint, 2, abcUpgrade,
     checker},
    {"CheckIntegerOutOfRange", abcUpgrade, {"-c", "9223372036854775808", abcName}, "",
     "--addcheck: not a decimal integer: 9223372036854775808" + usageHint, 2, abcUpgrade, checker},
    {"CheckEmptyExtractPath", abcUpgrade, {"-x", "", abcName}, "", "--extract: the value is empty" + usageHint, 2,
     abcUpgrade, checker},
    // No Windows-style options: a FILE named from the root is a FILE.
    {"CheckRootLedFileIsAFile", {}, {"/tmp"}, "/tmp: ERROR not a regular file\n", "", 2, {}, checker},
    {"CheckAfterDoubleDashNoOption", {}, {"--", "-t"}, "-t: ERROR stat -t: " + notFound + "\n", "", 2, {}, checker},
    // A name that would break the line is escaped; JSON takes any bytes.
    {"CheckLineFeedInNameEscaped", {{"a\nb.bin.sum32[55020000]", abcRecords}}, {"a\nb.bin.sum32[55020000]"},
     "\\a\\nb.bin.sum32[55020000]: OK sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value "
     "appended; image 6 bytes; made by lorvantele -n 'a\\nb.bin' -s 4\n",
     "", 0, {{"a\nb.bin.sum32[55020000]", abcRecords}}, checker, Platform::Posix},
    // On Windows a backslash separates folders and is printed as it is; the command is quoted
    // for a batch file.
    {"CheckBackslashInNameEscaped", {{"a\\b.bin.sum32[55020000]", abcRecords}}, {"a\\b.bin.sum32[55020000]"},
     "\\a\\\\b.bin.sum32[55020000]: OK sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value "
     "appended; image 6 bytes; made by lorvantele -n b.bin -s 4\n",
     "", 0, {{"a\\b.bin.sum32[55020000]", abcRecords}}, checker, Platform::Posix},
    {"CheckBackslashPathAsItIs", {{"sub/my fw.bin.sum32[55020000]", abcRecords}}, {"sub\\my fw.bin.sum32[55020000]"},
     "sub\\my fw.bin.sum32[55020000]: OK sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value "
     "appended; image 6 bytes; made by lorvantele -n \"my fw.bin\" -s 4\n",
     "", 0, {{"sub/", ""}, {"sub/my fw.bin.sum32[55020000]", abcRecords}}, checker, Platform::Windows},
    {"CheckMadeByQuotedForTheShell", {{"my fw.bin.sum32[55020000]", abcRecords}}, {"my fw.bin.sum32[55020000]"},
     "my fw.bin.sum32[55020000]: OK sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value "
     "appended; image 6 bytes; made by lorvantele -n 'my fw.bin' -s 4\n",
     "", 0, {{"my fw.bin.sum32[55020000]", abcRecords}}, checker, Platform::Posix},
    {"CheckJsonNameNotUtf8", abcUpgrade, {"--json", "\xff.crc32", abcName},
     "{\"file\":\"\xef\xbf\xbd.crc32\",\"reason\":\"stat \xef\xbf\xbd.crc32: No such file or directory\",\"status\":\"error\"}\n" +
         abcJson,
     "", 2, abcUpgrade, checker, Platform::Posix},
    // Help and the version are output like any report: lost, they are no success.
    {"CheckHelpOnFullDevice", {}, {"--help"}, "", "write standard output: No space left on device\n", 2, {},
     RunOptions{.output = Output::DevFull, .program = Program::Checker}, Platform::Posix},
    {"CheckVersionWithClosedOutput", {}, {"--version"}, "", "write standard output: stream was closed at start\n", 2, {},
     RunOptions{.output = Output::Closed, .program = Program::Checker}, Platform::Posix},
    {"CheckExtractToClosedOutput", abcUpgrade, {"-x", "-", abcName}, "", "--extract: standard output was closed at start\n",
     2, abcUpgrade, RunOptions{.output = Output::Closed, .program = Program::Checker}, Platform::Posix},
    // --extract onto each kind of PATH: a missing name, a regular file replaced whole, a folder
    // the image goes into; nothing else. Refused runs check nothing and write nothing.
    {"CheckExtractReplacesRegularFile", plus(abcUpgrade, {{"out.bin", "old bytes"}}), {"-x", "out.bin", abcName},
     abcWritten("out.bin"), "", 0, plus(abcUpgrade, {{"out.bin", "abcdef"}}), checker},
    {"CheckExtractIntoFolder", plus(abcUpgrade, {{"out/", ""}}), {"-x", "out", abcName}, abcWritten("out/abc.bin"), "", 0,
     plus(abcUpgrade, {{"out/", ""}, {"out/abc.bin", "abcdef"}}), checker},
    {"CheckExtractIntoFolderWithSlash", plus(abcUpgrade, {{"out/", ""}}), {"-x", "out/", abcName},
     abcWritten("out/abc.bin"), "", 0, plus(abcUpgrade, {{"out/", ""}, {"out/abc.bin", "abcdef"}}), checker},
    {"CheckExtractNoFolder", abcUpgrade, {"-x", "out/", abcName}, "", "--extract: no folder out/\n", 2, abcUpgrade,
     checker},
    {"CheckExtractRefusesSymbolicLink", plus(abcUpgrade, {{"out.bin@", "victim"}, {"victim", "keep"}}),
     {"-x", "out.bin", abcName}, "", extractRefusal("out.bin is a symbolic link"), 2,
     plus(abcUpgrade, {{"out.bin@", "victim"}, {"victim", "keep"}}), checker, Platform::Posix},
    {"CheckExtractRefusesFifo", plus(abcUpgrade, {{"out.bin|", ""}}), {"-x", "out.bin", abcName}, "",
     extractRefusal("out.bin is a FIFO"), 2, plus(abcUpgrade, {{"out.bin|", ""}}), checker, Platform::Posix},
    {"CheckExtractRefusesSocket", plus(abcUpgrade, {{"out.bin%", ""}}), {"-x", "out.bin", abcName}, "",
     extractRefusal("out.bin is a socket"), 2, plus(abcUpgrade, {{"out.bin%", ""}}), checker, Platform::Posix},
    {"CheckExtractRefusesDevice", abcUpgrade, {"-x", "/dev/null", abcName}, "", extractRefusal("/dev/null is a device"),
     2, abcUpgrade, checker, Platform::Posix},
    {"CheckExtractRefusesFolderInFolder", plus(abcUpgrade, {{"out/abc.bin/", ""}}), {"-x", "out", abcName}, "",
     extractRefusal("out/abc.bin is a folder"), 2, plus(abcUpgrade, {{"out/", ""}, {"out/abc.bin/", ""}}), checker},
    // Every target against every FILE, the --image file and the other targets, by identity.
    {"CheckExtractOntoItsFile", abcUpgrade, {"-x", abcName, abcName}, "",
     "--extract: the image of " + abcName + " would go to " + abcName + ", which is FILE " + abcName + "\n", 2,
     abcUpgrade, checker},
    {"CheckExtractOntoItsFileByAnotherPath", plus(abcUpgrade, {{"sub/", ""}}), {"-x", "sub/../" + abcName, abcName}, "",
     "--extract: the image of " + abcName + " would go to sub/../" + abcName + ", which is FILE " + abcName + "\n", 2,
     plus(abcUpgrade, {{"sub/", ""}}), checker},
    {"CheckExtractOntoHardLinkOfFile", plus(abcUpgrade, {{"out.bin=", abcName}}), {"-x", "out.bin", abcName}, "",
     "--extract: the image of " + abcName + " would go to out.bin, which is FILE " + abcName + "\n", 2,
     plus(abcUpgrade, {{"out.bin", abcRecords}}), checker, Platform::Posix},
    {"CheckExtractOntoAnotherFile", plus(plus(abcUpgrade, crcUpgrade), {{"out/", ""}, {"out/v.bin=", "v.bin.crc32[2639f4cb]"}}),
     {"-x", "out", "v.bin.crc32[2639f4cb]", abcName}, "",
     "--extract: the image of v.bin.crc32[2639f4cb] would go to out/v.bin, which is FILE v.bin.crc32[2639f4cb]\n", 2,
     plus(plus(abcUpgrade, crcUpgrade), {{"out/", ""}, {"out/v.bin", crcUpgrade.begin()->second}}), checker,
     Platform::Posix},
    {"CheckExtractOntoImageFile", plus(abcUpgrade, {{"abc.img", "abcdef"}}), {"--image", "abc.img", "-x", "abc.img", abcName},
     "", "--extract: the image of " + abcName + " would go to abc.img, which is the --image file abc.img\n", 2,
     plus(abcUpgrade, {{"abc.img", "abcdef"}}), checker},
    {"CheckExtractTwoImagesOfOneName", plus(abcUpgrade, {{"out/", ""}, {abcCrcName, abcCrcRecords}}),
     {"-x", "out", abcName, abcCrcName}, "",
     "--extract: the image of " + abcCrcName + " would go to out/abc.bin, which is where the image of " + abcName +
         " goes\n",
     2, plus(abcUpgrade, {{"out/", ""}, {abcCrcName, abcCrcRecords}}), checker},
    // Names that differ only in case are one name on Windows.
    {"CheckExtractTwoImagesOfOneNameInAnyCase", plus(abcUpgrade, {{"out/", ""}, {"ABC.BIN.crc32[ef398e4b]", abcCrcRecords}}),
     {"-x", "out", abcName, "ABC.BIN.crc32[ef398e4b]"}, "",
     "--extract: the image of ABC.BIN.crc32[ef398e4b] would go to out/ABC.BIN, which is where the image of " + abcName +
         " goes\n",
     2, plus(abcUpgrade, {{"out/", ""}, {"ABC.BIN.crc32[ef398e4b]", abcCrcRecords}}), checker, Platform::Windows},
    {"CheckExtractSeveralNeedAFolder", plus(abcUpgrade, crcUpgrade), {"-x", "out.bin", abcName, "v.bin.crc32[2639f4cb]"},
     "", "--extract: with several FILEs, out.bin must be a folder\n", 2, plus(abcUpgrade, crcUpgrade), checker},
    {"CheckExtractSeveralNeedImageNames", plus(abcUpgrade, {{"out/", ""}, {"plain", abcRecords}}),
     {"-x", "out", "-t", "sum32", abcName, "plain"}, "",
     "--extract: plain has no .<type>[<tag>] to name its image after: extract it alone with -x PATH\n", 2,
     plus(abcUpgrade, {{"out/", ""}, {"plain", abcRecords}}), checker},
    // A file-size limit makes the write fail and be reported; nothing is left.
    {"CheckExtractPastFileSizeLimit", abcUpgrade, {"-x", "out.bin", abcName}, abcName + ": ERROR write out.bin: File too large\n",
     "", 2, abcUpgrade,
     RunOptions{.fileSizeLimit = 3, .program = Program::Checker, .fileSizeSignalDefault = true}, Platform::Posix},
    // What a run killed in its rename leaves: a fresh name beside the working name (between the
    // link and the rename), or the working name beside the final one (between the rename and
    // the removal). The next run removes the run's own second name and succeeds; a name that
    // leads to another file stays.
    {"LeftoverFreshNameOfKilledRun", plus(abc, {{"abc.bin.sum32", "abc"}, {".lv-0123456789abcdef=", "abc.bin.sum32"}}),
     {"-n", "abc.bin"}, "abc.bin 3 sum32 26010000\n", "", 0,
     plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("616263 26010000")}}), {}, Platform::Posix},
    {"LeftoverWorkingNameOfKilledRun",
     plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("616263 26010000")}, {"abc.bin.sum32=", "abc.bin.sum32[26010000]"}}),
     {"-n", "abc.bin"}, "abc.bin 3 sum32 26010000\n", "", 0,
     plus(abc, {{"abc.bin.sum32[26010000]", hexBytes("616263 26010000")}}), {}, Platform::Posix},
    {"FreshNameOfAnotherFileStays",
     plus(abc, {{"keep", "abc"}, {"abc.bin.sum32=", "keep"}, {".lv-0123456789abcdef", "other"}, {"abc.bin.sum32[00000000]", "x"}}),
     {"-n", "abc.bin"}, "", "open abc.bin.sum32: has other hard links\n", 2,
     plus(abc, {{"keep", "abc"}, {"abc.bin.sum32", "abc"}, {".lv-0123456789abcdef", "other"}, {"abc.bin.sum32[00000000]", "x"}}),
     {}, Platform::Posix},
    // The checker's fresh name that a kill left between its link and its rename goes with the
    // next -x into that folder; a name of another form stays.
    {"CheckExtractRemovesLeftoverFreshName",
     plus(abcUpgrade, {{"out.bin", "old"}, {".lv-0123456789abcdef", "abc"}, {".lv-0123", "keep"}}),
     {"-x", "out.bin", abcName}, abcOk.substr(0, abcOk.size() - 1) + "; image written to out.bin\n", "", 0,
     plus(abcUpgrade, {{"out.bin", "abcdef"}, {".lv-0123", "keep"}}), checker, Platform::Posix},
    // Any name the file system takes works as a target: the fresh name is short.
    {"CheckExtractToLongName", abcUpgrade, {"-x", std::string(245, 'L'), abcName},
     abcOk.substr(0, abcOk.size() - 1) + "; image written to " + std::string(245, 'L') + "\n", "", 0,
     plus(abcUpgrade, {{std::string(245, 'L'), "abcdef"}}), checker},
    {"CheckExtractOverLongName", plus(abcUpgrade, {{std::string(245, 'L'), "old"}}), {"-x", std::string(245, 'L'), abcName},
     abcOk.substr(0, abcOk.size() - 1) + "; image written to " + std::string(245, 'L') + "\n", "", 0,
     plus(abcUpgrade, {{std::string(245, 'L'), "abcdef"}}), checker},
    // A name without a tag holds the whole value against nothing, and the builder's working
    // name is what a failed or unfinished run leaves: an OK says both.
    {"CheckWorkingNameSaysSo", {{"abc.bin.sum32", abcRecords}}, {"abc.bin.sum32"},
     "abc.bin.sum32: OK sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value appended; image 6 "
     "bytes; made by lorvantele -n abc.bin -s 4; no [tag] in the name: the whole value could not be held against one; "
     "the name is the builder's working name NAME.TYPE, which a run that failed or did not finish leaves\n",
     "", 0, {{"abc.bin.sum32", abcRecords}}, checker},
    {"CheckUntaggedNameSaysSo", {{"plain.img", abcRecords}}, {"-t", "sum32", "plain.img"},
     "plain.img: OK sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value appended; image 6 "
     "bytes; made by lorvantele -n plain -s 4; no [tag] in the name: the whole value could not be held against one\n",
     "", 0, {{"plain.img", abcRecords}}, checker},
    {"CheckJsonWorkingName", {{"abc.bin.sum32", abcRecords}}, {"--json", "abc.bin.sum32"},
     R"({"file":"abc.bin.sum32","fileSize":26,"layout":{"command":"lorvantele -n abc.bin -s 4",)"
     R"("description":"sum32, little-endian, 2 sections of 4 bytes with mark and index, whole value appended; image 6 )"
     R"(bytes","imageSize":6,"marks":true,"order":"little","section":4,"sections":2,"type":"sum32","value":"55020000",)"
     R"("wholeValue":true},"status":"ok","untagged":"workingName"})"
     "\n",
     "", 0, {{"abc.bin.sum32", abcRecords}}, checker},
};

INSTANTIATE_TEST_SUITE_P(Table, EndToEnd, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The "made by" command of a report, run by a shell where only the image lies, makes the very
// file that was checked: names that begin with "-" or need quotes included.
TEST(CheckMadeBy, PrintedCommandMakesTheFile) {
    if (toolPlatform() == Platform::Windows) GTEST_SKIP() << "Windows prints the command for a batch file";
    const std::string image = "abcdef";
    const std::string tag = hexTagLittle(byteSum(image));
    std::string builder;
    for (const std::string& word : toolCommand(Program::Builder)) builder += shellQuoted(word) + " ";
    for (const std::string name : {"-hw.bin", "-n", "it's a [fw].bin", "--section=4"}) {
        SCOPED_TRACE(name);
        const std::string upgradeName = name + ".sum32[" + tag + "]";
        TempDir checked, made;
        writeFile(checked.path() / upgradeName, sum32Upgrade(image, 4));
        writeFile(made.path() / name, image);
        const RunResult check = runTool(checked.path(), {"--", upgradeName}, checker);
        ASSERT_EQ(check.status, 0) << check.out << check.err;
        const std::size_t at = check.out.find("; made by lorvantele ");
        ASSERT_NE(at, std::string::npos) << check.out;
        const std::string command = builder + check.out.substr(at + 21, check.out.size() - at - 22);
        const RunResult build = runTool(made.path(), {"-c", command}, RunOptions{.program = Program::Shell});
        EXPECT_EQ(build.status, 0) << command << "\n" << build.out << build.err;
        expectSameFiles(filesIn(made.path()), {{name, image}, {upgradeName, sum32Upgrade(image, 4)}});
    }
}

// Wine's drive Z: is the root.
std::string windowsPath(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Runs `lines` as a batch file in `folder` with cmd.exe, the tool platform's.
RunResult runBatchFile(const fs::path& folder, const std::string& lines) {
    TempDir script;
    writeFile(script.path() / "run.bat", "@echo off\r\nchcp 65001 >nul\r\n" + lines);
    return runTool(folder, {"/c", windowsPath(script.path() / "run.bat")}, RunOptions{.instead = {"cmd"}});
}

// The checker's "made by" command for `name`, written into a batch file and run where only the
// image lies, makes the very file that was checked.
void expectBatchFileMakesTheFile(const std::string& name) {
    SCOPED_TRACE(name);
    const std::string image = "abcdef";
    const std::string upgradeName = name + ".sum32[" + hexTagLittle(byteSum(image)) + "]";
    TempDir checked, made;
    writeFile(checked.path() / upgradeName, sum32Upgrade(image, 4));
    writeFile(made.path() / name, image);
    const RunResult check = runTool(checked.path(), {"--", upgradeName}, checker);
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    const std::size_t at = check.out.find("; made by lorvantele ");
    ASSERT_NE(at, std::string::npos) << check.out;
    const std::string command = "\"" + windowsPath(toolCommand(Program::Builder).back()) + "\"" +
                                check.out.substr(at + 20, check.out.size() - at - 21);
    const RunResult build = runBatchFile(made.path(), command + "\r\n");
    EXPECT_EQ(build.status, 0) << command << "\n" << build.out << build.err;
    expectSameFiles(filesIn(made.path()), {{name, image}, {upgradeName, sum32Upgrade(image, 4)}});
}

// On Windows the command is written for a batch file that starts with chcp 65001.
TEST(CheckMadeBy, PrintedCommandInABatchFileMakesTheFile) {
    if (toolPlatform() != Platform::Windows) GTEST_SKIP() << "a Windows batch file";
    for (const char* name : {"my fw.bin", "a&b.bin", "100%.bin", "%PATH%.bin", "x^y.bin", "it's a [fw].bin", "-hw.bin",
                             "a & 50% ^ o'k (2).bin"}) {
        expectBatchFileMakesTheFile(name);
    }
}

TEST(CheckMadeBy, PrintedCommandWithNonAsciiLettersInABatchFileMakesTheFile) {
    if (toolPlatform() != Platform::Windows) GTEST_SKIP() << "a Windows batch file";
    // Wine 8's cmd.exe reads a batch file in the OEM code page whatever chcp says (and without
    // a console refuses chcp 65001), which Windows does not: found out before the rows run.
    const std::string letters = "\xe5\x9b\xba\xe4\xbb\xb6 \xc3\xa9t\xc3\xa9";
    TempDir probe;
    static_cast<void>(runBatchFile(probe.path(), "echo x> \"" + letters + ".txt\"\r\n"));
    if (!fs::exists(probe.path() / (letters + ".txt"))) {
        GTEST_SKIP() << "skipped: this cmd.exe does not read a batch file as UTF-8 after chcp 65001";
    }
    expectBatchFileMakesTheFile(letters + ".bin");
    expectBatchFileMakesTheFile(letters + " & 50% ^ o'k.bin");
}

// A signal that ends the checker while it writes an extracted image leaves no file behind, not
// even SIGKILL. The --image file is a FIFO fed part of the image, so the run is held part way
// through writing.
TEST(CheckExtractSignals, NothingLeftBehind) {
    if (toolPlatform() == Platform::Windows) GTEST_SKIP() << "POSIX signals";
    const std::string image = patternImage(4 << 20);
    const std::string name = "big.bin.sum32[" + hexTagLittle(byteSum(image)) + "]";
    const Files given{{name, sum32Upgrade(image, 4096)}, {"same.img|", ""}};
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(signal);
        TempDir folder;
        makeFiles(folder.path(), given);
        const int fifo = ::open((folder.path() / "same.img").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        ToolRun run(folder.path(), {"--image", "same.img", "-x", "out.bin", name}, checker);
        // The write returns once the checker has read all but a pipe's buffer of it.
        const std::size_t fed = 1 << 20;
        for (std::size_t at = 0; at < fed;) {
            const ssize_t n = ::write(fifo, image.data() + at, fed - at);
            ASSERT_GT(n, 0);
            at += static_cast<std::size_t>(n);
        }
        ::usleep(100'000);
        run.signal(signal);
        const RunResult result = run.finish();
        ::close(fifo);
        EXPECT_EQ(result.status, 128 + signal);
        expectSameFiles(filesIn(folder.path()), given);
    }
}

// "Check with the options you built with": the builder and the checker take and refuse the same
// spellings of the options they share. Each taken spelling builds a file that the checker, given
// the same arguments, finds OK; each refused one is a command-line error of both. Where the
// builder refuses a documented form only by its letter rules, the row says so and the checker
// takes it.
TEST(SharedSpellings, BothProgramsTakeAndRefuseTheSame) {
    struct Row {
        std::vector<std::string> options;
        bool taken;
        bool builderQuirk = false;  // refused by the builder only: "-e=little" holds a 't'
    };
    const Row rows[] = {
        {{"-t", "crc32"}, true},      {{"-t=crc32"}, true},          {{"--type", "crc32"}, true},
        {{"--type=crc32"}, true},     {{"-tcrc32"}, false},          {{"-e", "big"}, true},
        {{"-e=big"}, true},           {{"--en", "big"}, true},       {{"--en=big"}, true},
        {{"-ebig"}, false},           {{"-elittle"}, false},         {{"-e=little"}, true, true},
        {{"-s", "4"}, true},          {{"-s=0004"}, true},           {{"--section", "4"}, true},
        {{"--section=4"}, true},      {{"-s4"}, false},              {{"-c", "0"}, true},
        {{"-c=+1"}, true},            {{"--addcheck", "0"}, true},   {{"--addcheck=0"}, true},
        {{"-c1"}, false},             {{"-p", "0"}, true},           {{"-p=1"}, true},
        {{"--addpos", "0"}, true},    {{"--addpos=0"}, true},        {{"-p1"}, false},
        {{"-p01"}, false},
    };
    for (const Row& row : rows) {
        std::string shown;
        for (const std::string& option : row.options) shown += " " + option;
        SCOPED_TRACE(shown);
        TempDir folder;
        makeFiles(folder.path(), {{"abc.bin", "abcdef"}});
        std::vector<std::string> build{"-n", "abc.bin"};
        build.insert(build.end(), row.options.begin(), row.options.end());
        const RunResult built = runTool(folder.path(), build);
        EXPECT_EQ(built.status, row.taken && !row.builderQuirk ? 0 : 2) << built.out << built.err;
        if (built.status != 0) {
            ASSERT_EQ(runTool(folder.path(), {"-n", "abc.bin"}).status, 0);
        }
        std::string upgrade;
        for (const auto& [path, bytes] : filesIn(folder.path())) {
            if (path != "abc.bin") upgrade = path;
        }
        std::vector<std::string> check = row.options;
        check.push_back(upgrade);
        const RunResult checked = runTool(folder.path(), check, checker);
        if (row.taken) {
            EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        } else {
            EXPECT_EQ(checked.status, 2) << checked.out << checked.err;
            EXPECT_EQ(checked.out, "");
            EXPECT_NE(checked.err.find(": write -"), std::string::npos) << checked.err;
        }
    }
}

// A file rewritten from another process all through its check: whatever the passes read, the
// file's own state differs between its open and the last read, so the answer is an error and
// nothing is extracted. The rewrites go on until the checker has ended, so the row does not
// depend on how fast either side runs; the last one puts the original byte back.
TEST(CheckFileChangedMeanwhile, RewrittenFromAnotherProcessIsAnError) {
    if (toolPlatform() == Platform::Windows) GTEST_SKIP() << "rewrites by POSIX calls beside the running checker";
    const std::string image = patternImage(64 << 20);
    const std::string name = "big.bin.sum32";
    const std::string upgrade = sum32Upgrade(image, 1024);
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-s", "1024", "-p", "1", "-c", "1"}}) {
        SCOPED_TRACE(options.empty() ? "layout found" : "layout given");
        TempDir folder;
        makeFiles(folder.path(), {{name, upgrade}});
        const std::filesystem::path path = folder.path() / name;
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
        const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        std::atomic<bool> ended = false;
        std::thread rewriter([&] {
            const off_t at = static_cast<off_t>(upgrade.size() / 2);
            const char flipped = static_cast<char>(upgrade[static_cast<std::size_t>(at)] ^ 1);
            do {
                EXPECT_EQ(::pwrite(file, &flipped, 1, at), 1);
                EXPECT_EQ(::pwrite(file, &upgrade[static_cast<std::size_t>(at)], 1, at), 1);
            } while (!ended);
        });
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"-x", "out.bin", name});
        ToolRun run(folder.path(), arguments, checker);
        const RunResult result = run.finish();
        ended = true;
        rewriter.join();
        ::close(file);
        EXPECT_EQ(result.out, name + ": ERROR the file changed while it was checked\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 2);
        expectSameFiles(filesIn(folder.path()), {{name, upgrade}});
    }
}

// Rows over images of several MiB. A row builds its case when it runs, so the test processes of
// the other rows do not spend their start making some 40 MB of images and expected files.
struct BigRow {
    const char* name;
    Case (*make)(const char* name);
};

void PrintTo(const BigRow& row, std::ostream* out) { *out << row.name; }

class EndToEndBig : public testing::TestWithParam<BigRow> {};

TEST_P(EndToEndBig, OutputsStatusAndFiles) {
    const BigRow& row = GetParam();
    expectRun(row.make(row.name));
}

const BigRow bigRows[] = {
    {"WriteCutMidwayThroughGatheredWrite",
     [](const char* name) {
         return Case{name, {{"big.bin", bigImage()}}, {"-n", "big.bin", "-s", "4096"}, "",
                     "write big.bin.sum32: File too large\n", 2,
                     {{"big.bin", bigImage()}, {"big.bin.sum32", sum32Upgrade(bigImage(), 4096).substr(0, fileSizeCut)}},
                     RunOptions{std::nullopt, fileSizeCut, std::nullopt}, Platform::Posix};
     }},

    // The same with two readers: they stop at their next slot.
    {"WriteCutWithShortSections",
     [](const char* name) {
         return Case{name, {{"big.bin", bigImage()}}, {"-n", "big.bin", "-s", "1024"}, "",
                     "write big.bin.sum32: File too large\n", 2,
                     {{"big.bin", bigImage()}, {"big.bin.sum32", sum32Upgrade(bigImage(), 1024).substr(0, fileSizeCut)}},
                     RunOptions{std::nullopt, fileSizeCut, std::nullopt}, Platform::Posix};
     }},

    // The image changes after it was opened: a torn image must not go out as good. The working
    // file holds what was read, as after any abort, without the whole value.
    {"ImageShrinksWhileRead",
     [](const char* name) {
         const std::string shrunkImage = bigImage().substr(0, shrunkSize);
         return Case{name, {{"img.bin", bigImage()}}, {"-n", "img.bin", "-s", "4096"}, "",
                     waitingNote + "read img.bin: changed while it was read\n", 2,
                     {{"img.bin", shrunkImage}, {"img.bin.sum32", withoutWholeValue(sum32Upgrade(shrunkImage, 4096))}},
                     RunOptions{.imageChange = ImageChange{"img.bin", "img.bin.sum32", shrunkSize, 0}}, Platform::Posix};
     }},
    // Short sections: two readers read by position, and the turn past the new end is the last.
    {"ImageShrinksWhileReadInShortSections",
     [](const char* name) {
         const std::string shrunkImage = bigImage().substr(0, shrunkSize);
         return Case{name, {{"img.bin", bigImage()}}, {"-n", "img.bin", "-s", "1000"}, "",
                     waitingNote + "read img.bin: changed while it was read\n", 2,
                     {{"img.bin", shrunkImage}, {"img.bin.sum32", withoutWholeValue(sum32Upgrade(shrunkImage, 1000))}},
                     RunOptions{.imageChange = ImageChange{"img.bin", "img.bin.sum32", shrunkSize, 0}}, Platform::Posix};
     }},
    {"ImageGrowsWhileRead",
     [](const char* name) {
         const std::string grownImage = bigImage() + std::string(grownSize - bigImage().size(), '\x5A');
         return Case{name, {{"img.bin", bigImage()}}, {"-n", "img.bin"}, "",
                     waitingNote + "read img.bin: changed while it was read\n", 2,
                     {{"img.bin", grownImage}, {"img.bin.sum32", grownImage}},
                     RunOptions{.imageChange = ImageChange{"img.bin", "img.bin.sum32", grownSize, '\x5A'}},
                     Platform::Posix};
     }},
    // An image too small for the ring is copied in chunks through one buffer, read to the end
    // as the ring reads it.
    {"ImageShrinksWhileReadInChunks",
     [](const char* name) {
         const std::string image = bigImage().substr(0, 3 << 20);
         const std::string shrunkImage = image.substr(0, chunkedShrunkSize);
         return Case{name, {{"img.bin", image}}, {"-n", "img.bin", "-s", "1000"}, "",
                     waitingNote + "read img.bin: changed while it was read\n", 2,
                     {{"img.bin", shrunkImage}, {"img.bin.sum32", withoutWholeValue(sum32Upgrade(shrunkImage, 1000))}},
                     RunOptions{.imageChange = ImageChange{"img.bin", "img.bin.sum32", chunkedShrunkSize, 0}},
                     Platform::Posix};
     }},
    {"ImageGrowsWhileReadInChunks",
     [](const char* name) {
         const std::string image = bigImage().substr(0, 3 << 20);
         const std::string grownImage = image + std::string(chunkedGrownSize - image.size(), '\x5A');
         return Case{name, {{"img.bin", image}}, {"-n", "img.bin"}, "",
                     waitingNote + "read img.bin: changed while it was read\n", 2,
                     {{"img.bin", grownImage}, {"img.bin.sum32", grownImage}},
                     RunOptions{.imageChange = ImageChange{"img.bin", "img.bin.sum32", chunkedGrownSize, '\x5A'}},
                     Platform::Posix};
     }},
    {"ImageDeletedWhileRead",
     [](const char* name) {
         return Case{name, {{"img.bin", bigImage()}}, {"-n", "img.bin", "-t", "crc32"}, "",
                     "waiting for another run to finish with img.bin.crc32\nread img.bin: changed while it was read\n", 2,
                     {{"img.bin.crc32", bigImage()}},
                     RunOptions{.imageChange = ImageChange{"img.bin", "img.bin.crc32", 0, 0, true}}, Platform::Posix};
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, EndToEndBig, testing::ValuesIn(bigRows),
                         [](const testing::TestParamInfo<BigRow>& info) { return std::string(info.param.name); });

// Lines end in a single line feed on every platform: a Windows build must not write its
// streams in text mode, which would put a carriage return before each.
TEST(EndToEndStreams, PipesCarryLineFeedsOnly) {
    TempDir folder;
    writeFile(folder.path() / "abc.bin", "abc");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-h"}, {"-n", "abc.bin", "-t", "md5", "-e", "big"}, {"-n", "missing.bin"}}) {
        const RunResult run = runTool(folder.path(), arguments);
        EXPECT_NE(run.out + run.err, "");
        EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
    }
}

// Two runs on one working name. The first holds its working file while it waits for its image,
// a FIFO the test feeds only once the second run says that it waits; each run then writes a
// whole upgrade file of its own image and reports success.
TEST(WorkingFileOwnership, SecondRunWaitsAndStartsOverOnItsOwnFile) {
    if (toolPlatform() == Platform::Windows) GTEST_SKIP() << "the hold is a FIFO image: Linux only";
    TempDir folder;
    makeFiles(folder.path(), {{"img.bin|", ""}, {"sub/img.bin", "abcdef"}});
    // Opened for reading and writing, the FIFO neither blocks the test nor ends the tool's read.
    const int fifo = ::open((folder.path() / "img.bin").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);

    ToolRun first(folder.path(), {"-n", "img.bin"});
    // The first run owns its working file once the lock on it is taken.
    bool held = false;
    for (int attempt = 0; attempt < 6000 && !held; ++attempt) {
        const int probe = ::open((folder.path() / "img.bin.sum32").c_str(), O_RDONLY | O_CLOEXEC);
        held = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0;
        if (probe >= 0) ::close(probe);
        if (!held) ::usleep(10'000);
    }
    ASSERT_TRUE(held);

    ToolRun second(folder.path(), {"-n", "sub/img.bin"});
    ASSERT_TRUE(second.waitForError("waiting for another run to finish with img.bin.sum32\n"));
    ASSERT_EQ(::write(fifo, "abc", 3), 3);
    ::close(fifo);

    const RunResult one = first.finish();
    const RunResult two = second.finish();
    EXPECT_EQ(one.out, "img.bin 3 sum32 26010000\n");
    EXPECT_EQ(one.err, "");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(two.out, "sub/img.bin 6 sum32 55020000\n");
    EXPECT_EQ(two.err, "waiting for another run to finish with img.bin.sum32\n");
    EXPECT_EQ(two.status, 0);
    expectSameFiles(filesIn(folder.path()), {{"img.bin|", ""},
                                             {"sub/", ""},
                                             {"sub/img.bin", "abcdef"},
                                             {"img.bin.sum32[26010000]", hexBytes("616263 26010000")},
                                             {"img.bin.sum32[55020000]", "abcdef" + hexBytes("55020000")}});
}

// Pairs of runs started together on one working name, over and over: however they overlap,
// each reports success only for a whole file, and the final file is one complete upgrade file.
TEST(WorkingFileOwnership, OverlappingPairsNeverMixTheirBytes) {
    const std::string image = patternImage(3 << 20);
    const std::string upgrade = sum32Upgrade(image, 1024);
    const std::string tag = hexTagLittle(byteSum(image));
    const int pairs = toolPlatform() == Platform::Windows ? 6 : 24;
    for (int pair = 0; pair < pairs; ++pair) {
        TempDir folder;
        writeFile(folder.path() / "img.bin", image);
        ToolRun first(folder.path(), {"-n", "img.bin", "-s", "1024"});
        ToolRun second(folder.path(), {"-n", "img.bin", "-s", "1024"});
        for (const RunResult& run : {first.finish(), second.finish()}) {
            EXPECT_EQ(run.out, "img.bin " + std::to_string(image.size()) + " sum32 " + tag + "\n");
            EXPECT_TRUE(run.err == "" || run.err == "waiting for another run to finish with img.bin.sum32\n") << run.err;
            EXPECT_EQ(run.status, 0);
        }
        expectSameFiles(filesIn(folder.path()), {{"img.bin", image}, {"img.bin.sum32[" + tag + "]", upgrade}});
    }
}

// Whether a process holds a flock on the file at `path`, asked of /proc/locks: a probe that
// took the lock itself, however briefly, could make the tool wait.
bool flockHeldOn(const fs::path& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) return false;
    char identity[64];
    std::snprintf(identity, sizeof identity, "%02x:%02x:%llu", ::major(status.st_dev), ::minor(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, access, pid, file;
        words >> number >> kind >> advisory >> access >> pid >> file;
        if (kind == "FLOCK" && file == identity) return true;
    }
    return false;
}

// A run held once it owns its working file: its image is a FIFO that the test feeds when it
// chooses. Opened for reading and writing, the FIFO neither blocks the test nor ends the
// tool's read until the test closes it.
class HeldRun {
public:
    HeldRun(const fs::path& folder, const std::string& image, const std::string& workingFile)
        : fifo_(::open((folder / image).c_str(), O_RDWR | O_CLOEXEC)), run_(folder, {"-n", image}) {
        // POSIX: the run owns the file once it holds the lock. Windows: from its creation, as
        // the handle that creates it shares no writing or deleting.
        const fs::path working = folder / workingFile;
        for (int attempt = 0; attempt < 6000 && !held_; ++attempt) {
            held_ = toolPlatform() == Platform::Windows ? fs::exists(working) : flockHeldOn(working);
            if (!held_) ::usleep(10'000);
        }
    }
    ~HeldRun() { release(""); }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    bool held() const { return fifo_ >= 0 && held_; }

    /// Feeds the image `bytes`, ends it and waits for the run to end.
    RunResult release(const std::string& bytes) {
        if (fifo_ >= 0) {
            if (::write(fifo_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
                ADD_FAILURE() << "write to the image FIFO";
            }
            ::close(fifo_);
            fifo_ = -1;
        }
        return run_.finish();
    }

private:
    int fifo_;
    ToolRun run_;
    bool held_ = false;
};

// The working name taken away while a run owns its file, the image img.bin of "abc". The lock
// guards the file, not the name: the run renames its own file or fails, and never renames
// whatever carries the name by then.
struct NameTakenAway {
    const char* name;
    Files given;
    std::function<void(const fs::path& folder)> takeAway;
    // Another run then starts on sub/img.bin, of "abcdef", and is still writing its working file
    // (the same name) when the first run ends.
    bool anotherRun;
    std::string err;
    int status;
    Files left;
    Platform only;
};

void PrintTo(const NameTakenAway& c, std::ostream* out) { *out << c.name; }

class WorkingNameTakenAway : public testing::TestWithParam<NameTakenAway> {};

TEST_P(WorkingNameTakenAway, RunRenamesItsOwnFileOrFails) {
    const NameTakenAway& c = GetParam();
    if (c.only != toolPlatform()) GTEST_SKIP() << "a row for the other platform";
    TempDir folder;
    makeFiles(folder.path(), c.given);
    HeldRun first(folder.path(), "img.bin", "img.bin.sum32");
    ASSERT_TRUE(first.held());
    c.takeAway(folder.path());
    std::optional<HeldRun> second;
    if (c.anotherRun) {
        second.emplace(folder.path(), "sub/img.bin", "img.bin.sum32");
        ASSERT_TRUE(second->held());
    }

    const RunResult one = first.release("abc");
    EXPECT_EQ(one.out, c.status == 2 ? "" : "img.bin 3 sum32 26010000\n");
    EXPECT_EQ(one.err, c.err);
    EXPECT_EQ(one.status, c.status);
    if (second) {
        const RunResult two = second->release("abcdef");
        EXPECT_EQ(two.out, "sub/img.bin 6 sum32 55020000\n");
        EXPECT_EQ(two.err, "");
        EXPECT_EQ(two.status, 0);
    }
    expectSameFiles(filesIn(folder.path()), c.left);
}

const std::string workingNameLost =
    "rename img.bin.sum32 img.bin.sum32[26010000]: the working name no longer leads to this run's file\n";

const NameTakenAway namesTakenAway[] = {
    // Regression: the first run renamed the second run's half-written file to its own final
    // name and exited 0. Its own file has no name left now, so it cannot be saved.
    {"RemovedAndAnotherRunStarted", {{"img.bin|", ""}, {"sub/", ""}, {"sub/img.bin|", ""}},
     [](const fs::path& folder) { fs::remove(folder / "img.bin.sum32"); }, true, workingNameLost, 2,
     {{"img.bin|", ""}, {"sub/", ""}, {"sub/img.bin|", ""}, {"img.bin.sum32[55020000]", "abcdef" + hexBytes("55020000")}},
     Platform::Posix},
    // Regression: the link became the final name, and the run's bytes were lost with status 0.
    {"SymlinkMovedOverWorkingName", {{"img.bin|", ""}, {"victim.txt", "keep"}},
     [](const fs::path& folder) {
         fs::create_symlink("victim.txt", folder / "swap");
         fs::rename(folder / "swap", folder / "img.bin.sum32");
     },
     false, workingNameLost, 2, {{"img.bin|", ""}, {"victim.txt", "keep"}, {"img.bin.sum32@", "victim.txt"}},
     Platform::Posix},
    // Windows refuses to delete or rename a file open without delete sharing, and the run
    // renames through its handle.
    {"RemovalRefusedOnWindows", {{"img.bin|", ""}},
     [](const fs::path& folder) {
         const RunOptions shell{.instead = {"cmd"}};
         runTool(folder, {"/c", "del", "img.bin.sum32"}, shell);
         runTool(folder, {"/c", "move", "img.bin.sum32", "moved.bin"}, shell);
         EXPECT_TRUE(fs::exists(folder / "img.bin.sum32"));
     },
     false, "", 0, {{"img.bin|", ""}, {"img.bin.sum32[26010000]", hexBytes("616263 26010000")}}, Platform::Windows},
};

INSTANTIATE_TEST_SUITE_P(Table, WorkingNameTakenAway, testing::ValuesIn(namesTakenAway),
                         [](const testing::TestParamInfo<NameTakenAway>& info) { return std::string(info.param.name); });

// A run killed (SIGKILL) in each window of its rename, stopped there by strace at the system
// call that closes the window, then a second run: it succeeds and leaves exactly the one final
// file. The first kill leaves a fresh name, ".lv-" and random digits, counted, not compared.
struct KilledInRename {
    const char* name;
    Program program;
    const char* call;  // the first such call after the window opens
    Files given;
    std::vector<std::string> arguments;
    std::size_t freshNamesLeft;
    Files leftByKill;  // besides the fresh names
    std::string out;
    Files left;
};

void PrintTo(const KilledInRename& row, std::ostream* out) { *out << row.name; }

class KilledInItsRename : public testing::TestWithParam<KilledInRename> {};

TEST_P(KilledInItsRename, SecondRunSucceedsWithOneFinalFile) {
    const KilledInRename& row = GetParam();
    if (toolPlatform() != Platform::Posix) GTEST_SKIP() << "a POSIX rename's windows";
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "skipped: no strace";
    const fs::path tool = fs::path(LORVANTELE_DEFAULT_TOOL).replace_filename(
        row.program == Program::Checker ? "lorvantele-check" : "lorvantele");
    const TempDir folder;
    makeFiles(folder.path(), row.given);
    const std::string stop = std::string("inject=/^") + row.call + "$:signal=KILL";
    const RunResult killed = runTool(folder.path(), row.arguments,
                                     RunOptions{.program = row.program,
                                                .instead = {"strace", "-f", "-o", "/dev/null", "-e", stop, tool.string()}});
    if (killed.status != 128 + SIGKILL && killed.err.find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "skipped: strace may not trace here: " << killed.err;
    }
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    Files leftByKill = filesIn(folder.path());
    std::size_t fresh = 0;
    std::erase_if(leftByKill, [&](const auto& entry) {
        const bool isFresh = entry.first.starts_with(".lv-") && entry.first.size() == 20;
        fresh += isFresh ? 1 : 0;
        return isFresh;
    });
    EXPECT_EQ(fresh, row.freshNamesLeft);
    EXPECT_EQ(leftByKill, row.leftByKill);

    const RunResult second = runTool(folder.path(), row.arguments, RunOptions{.program = row.program});
    EXPECT_EQ(second.out, row.out);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(filesIn(folder.path()), row.left);
}

const std::string abcFinal = hexBytes("616263 26010000");
const KilledInRename killedInRename[] = {
    {"BuilderBetweenLinkAndRename", Program::Builder, "renameat2?", abc, {"-n", "abc.bin"}, 1,
     plus(abc, {{"abc.bin.sum32", abcFinal}}), "abc.bin 3 sum32 26010000\n", plus(abc, {{"abc.bin.sum32[26010000]", abcFinal}})},
    {"BuilderBetweenRenameAndRemoval", Program::Builder, "unlinkat", abc, {"-n", "abc.bin"}, 0,
     plus(abc, {{"abc.bin.sum32", abcFinal}, {"abc.bin.sum32[26010000]", abcFinal}}), "abc.bin 3 sum32 26010000\n",
     plus(abc, {{"abc.bin.sum32[26010000]", abcFinal}})},
    {"CheckerBetweenLinkAndRename", Program::Checker, "renameat2?", plus(abcUpgrade, {{"out.bin", "old"}}),
     {"-x", "out.bin", abcName}, 1, plus(abcUpgrade, {{"out.bin", "old"}}), abcWritten("out.bin"),
     plus(abcUpgrade, {{"out.bin", "abcdef"}})},
};

INSTANTIATE_TEST_SUITE_P(Table, KilledInItsRename, testing::ValuesIn(killedInRename),
                         [](const testing::TestParamInfo<KilledInRename>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvantele::e2e

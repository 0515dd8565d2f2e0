// End-to-end: the built tool runs in a fresh temporary folder; standard output, standard error,
// the exit status and every file left in the folder are compared byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_runner.h"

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

void makeFiles(const fs::path& folder, const Files& files) {
    for (const auto& [path, bytes] : files) {
        if (path.ends_with("/")) {
            fs::create_directories(folder / path);
        } else {
            fs::create_directories((folder / path).parent_path());
            writeFile(folder / path, bytes);
        }
    }
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, OutputsStatusAndFiles) {
    const Case& c = GetParam();
    if (c.only && *c.only != toolPlatform()) GTEST_SKIP() << "a row for the other platform";
    TempDir folder;
    makeFiles(folder.path(), c.given);
    const RunResult run = runTool(folder.path(), c.arguments, c.options);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(filesIn(folder.path()), c.left);
}

// The sum32 little-endian upgrade bytes of `image` in sections of `section` bytes with marks,
// then the whole sum: an independent statement of the layout for generated images.
std::string sum32Sections(const std::string& image, std::size_t section) {
    const auto little32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    std::string out;
    std::uint32_t whole = 0;
    for (std::size_t start = 0, index = 0; start < image.size(); start += section, ++index) {
        const std::string data = image.substr(start, section);
        std::uint32_t sum = 0;
        for (const char c : data) sum += static_cast<unsigned char>(c);
        whole += sum;
        out += data + "\xAA\xAA" + std::string{char(index), char(index >> 8)} + little32(sum);
    }
    return out + little32(whole);
}

std::string patternImage(std::size_t size) {
    std::string image(size, '\0');
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return image;
}

// The hex tag of a little-endian upgrade file that ends in its whole value.
std::string hexTagOf(const std::string& upgrade) {
    std::string tag;
    for (const char c : upgrade.substr(upgrade.size() - 4)) {
        tag += "0123456789abcdef"[(c >> 4) & 0xF];
        tag += "0123456789abcdef"[c & 0xF];
    }
    return tag;
}

const std::string pipedImage = patternImage(250'000);
const std::string pipedUpgrade = sum32Sections(pipedImage, 100'000);

// The system's reason for a failure, as the tool's platform words it (Windows: as Wine does).
std::string reason(const char* posix, const char* windows) {
    return toolPlatform() == Platform::Windows ? windows : posix;
}
const std::string notFound = reason("No such file or directory", "File not found.");
const std::string folderAsFile = reason("Is a directory", "Access denied.");
const std::string fileTooLarge = reason("File too large", "General failure.");

const Files abc{{"abc.bin", "abc"}};
const Files abcdef{{"abc.bin", "abcdef"}};

const std::string abcdefLittleRecords = hexBytes("61626364 AAAA 0000 8A010000  6566 AAAA 0100 CB000000");
const std::string abcdefBigRecords = hexBytes("61626364 AAAA 0000 0000018A  6566 AAAA 0001 000000CB");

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
     RunOptions{std::nullopt, 40}},

    // The image read from a pipe: its size is what came through. (Windows has no path for the
    // standard input.)
    {"ImageFromPipe", {}, {"-n", "/dev/stdin", "-s", "4"}, "/dev/stdin 6 sum32 55020000\n", "", 0,
     {{"stdin.sum32[55020000]", abcdefLittleRecords + hexBytes("55020000")}}, RunOptions{"abcdef", std::nullopt},
     Platform::Posix},
    // A pipe hands over at most its buffer per read; sections stay 100,000 bytes regardless.
    {"PipeShortReadsDoNotCutSections", {}, {"-n", "/dev/stdin", "-s", "100000"},
     "/dev/stdin 250000 sum32 " + hexTagOf(pipedUpgrade) + "\n", "", 0,
     {{"stdin.sum32[" + hexTagOf(pipedUpgrade) + "]", pipedUpgrade}}, RunOptions{pipedImage, std::nullopt},
     Platform::Posix},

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
};

INSTANTIATE_TEST_SUITE_P(Table, EndToEnd, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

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

}  // namespace
}  // namespace lorvantele::e2e

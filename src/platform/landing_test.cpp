// A file given its final name however the run ends: a kill at each step of the rename leaves
// nothing the next run trips over, the file lands in the folder opened at the start whatever
// its path leads to by then, and a replaced file's permission bits stay.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>

#include "platform/platform.h"
#include "support/files.h"

namespace lorvantele::platform {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

Names namesIn(const fs::path& folder) {
    Names names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::size_t freshNamesIn(const fs::path& folder) {
    std::size_t count = 0;
    for (const std::string& name : namesIn(folder)) count += isFreshName(name) ? 1 : 0;
    return count;
}

std::span<const std::byte> bytesOf(const std::string& text) { return std::as_bytes(std::span(text)); }

// Runs `work` in a child process, which the hook kills at `step`; true when it died so.
bool killedAt(LandingStep step, const std::function<bool(const LandingHook&)>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool done = work([step](LandingStep reached) {
            if (reached == step) ::raise(SIGKILL);
        });
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// What the builder does with its output: the working file emptied, written and renamed.
bool build(const std::string& working, const std::string& final, const std::string& bytes, const LandingHook& hook) {
    Result<OutputFile> output = OutputFile::openWorking(working, [] {});
    if (!output.ok()) {
        ADD_FAILURE() << output.failure().text;
        return false;
    }
    if (!output->truncate().ok() || !output->writeAll(bytesOf(bytes)).ok() || !output->close().ok()) return false;
    const Result<Status> renamed = output->renameTo(final, hook);
    return renamed.ok() && renamed->ok();
}

// What the checker does with an extracted image: written, then put under the target's name.
bool extract(const std::string& target, const std::string& bytes, const LandingHook& hook) {
    Result<NameInFolder> name = NameInFolder::of(target);
    if (!name.ok()) return false;
    Result<ReplacingFile> file = ReplacingFile::create(std::move(*name));
    if (!file.ok()) {
        ADD_FAILURE() << file.failure().text;
        return false;
    }
    return file->writeAll(bytesOf(bytes)).ok() && file->commit(hook).ok();
}

struct BuilderKill {
    const char* name;
    LandingStep step;
    // What the kill leaves besides the working name: a fresh name, or the final name.
    bool freshNameLeft;
};

void PrintTo(const BuilderKill& kill, std::ostream* out) { *out << kill.name; }

class BuilderKilledInItsRename : public testing::TestWithParam<BuilderKill> {};

TEST_P(BuilderKilledInItsRename, NextRunSucceedsAndLeavesOneFinalFile) {
    const test::TempFolder folder;
    const std::string working = folder / "fw.bin.crc32", final = folder / "fw.bin.crc32[0123abcd]";
    ASSERT_TRUE(killedAt(GetParam().step, [&](const LandingHook& hook) { return build(working, final, "first", hook); }));
    const Names left = namesIn(folder.path());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(left.contains("fw.bin.crc32"));
    EXPECT_EQ(freshNamesIn(folder.path()), GetParam().freshNameLeft ? 1u : 0u);
    EXPECT_EQ(left.contains("fw.bin.crc32[0123abcd]"), !GetParam().freshNameLeft);

    EXPECT_TRUE(build(working, final, "second", {}));
    EXPECT_EQ(namesIn(folder.path()), (Names{"fw.bin.crc32[0123abcd]"}));
    EXPECT_EQ(test::readFile(final), "second");
}

INSTANTIATE_TEST_SUITE_P(Steps, BuilderKilledInItsRename,
                         testing::Values(BuilderKill{"BetweenLinkAndRename", LandingStep::FreshNameLinked, true},
                                         BuilderKill{"BetweenRenameAndRemoval", LandingStep::FinalNameTaken, false}),
                         [](const testing::TestParamInfo<BuilderKill>& info) { return info.param.name; });

// Only a second name that leads to the working file itself, and has one of the run's own
// forms, is a leftover; any other stays, and a working file with another name is refused.
TEST(BuilderLeftovers, NamesOfOtherFilesStay) {
    const test::TempFolder folder;
    test::writeFile(folder / "fw.bin.crc32", "work");
    fs::create_hard_link(folder / "fw.bin.crc32", folder / "keep");
    test::writeFile(folder / ".lv-0123456789abcdef", "other");
    test::writeFile(folder / "fw.bin.crc32[0123abcd]", "other");
    const Result<OutputFile> output = OutputFile::openWorking(folder / "fw.bin.crc32", [] {});
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.failure().text, "open " + (folder / "fw.bin.crc32") + ": has other hard links");
    EXPECT_EQ(namesIn(folder.path()), (Names{".lv-0123456789abcdef", "fw.bin.crc32", "fw.bin.crc32[0123abcd]", "keep"}));
    EXPECT_EQ(test::readFile(folder / "keep"), "work");
}

struct CheckerKill {
    const char* name;
    LandingStep step;
    bool targetExists;
    bool freshNameLeft;
};

void PrintTo(const CheckerKill& kill, std::ostream* out) { *out << kill.name; }

class CheckerKilledInItsRename : public testing::TestWithParam<CheckerKill> {};

TEST_P(CheckerKilledInItsRename, NextExtractionSucceedsAndLeavesOneFile) {
    const test::TempFolder folder;
    const std::string target = folder / "out.bin";
    if (GetParam().targetExists) test::writeFile(target, "old");
    ASSERT_TRUE(killedAt(GetParam().step, [&](const LandingHook& hook) { return extract(target, "first", hook); }));
    EXPECT_EQ(freshNamesIn(folder.path()), GetParam().freshNameLeft ? 1u : 0u);
    EXPECT_EQ(namesIn(folder.path()).size(), GetParam().freshNameLeft ? 2u : 1u);

    EXPECT_TRUE(extract(target, "second", {}));
    EXPECT_EQ(namesIn(folder.path()), (Names{"out.bin"}));
    EXPECT_EQ(test::readFile(target), "second");
}

// With no file under the target's name, the unnamed file is linked to it at once: no other
// name ever exists.
INSTANTIATE_TEST_SUITE_P(Steps, CheckerKilledInItsRename,
                         testing::Values(CheckerKill{"BetweenLinkAndRename", LandingStep::FreshNameLinked, true, true},
                                         CheckerKill{"AfterRename", LandingStep::FinalNameTaken, true, false},
                                         CheckerKill{"AfterLinkToNewName", LandingStep::FinalNameTaken, false, false}),
                         [](const testing::TestParamInfo<CheckerKill>& info) { return info.param.name; });

// A fresh name a live run holds (its lock), or one of a file with another name, is no leftover.
TEST(CheckerLeftovers, LiveOrLinkedFreshNamesStay) {
    const test::TempFolder folder;
    test::writeFile(folder / ".lv-0000000000000001", "live");
    test::writeFile(folder / ".lv-0000000000000002", "linked");
    fs::create_hard_link(folder / ".lv-0000000000000002", folder / "other");
    const int live = ::open((folder / ".lv-0000000000000001").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    EXPECT_TRUE(extract(folder / "out.bin", "image", {}));
    ::close(live);
    EXPECT_EQ(namesIn(folder.path()), (Names{".lv-0000000000000001", ".lv-0000000000000002", "other", "out.bin"}));
}

// The folder of the target, swapped for a symbolic link to another once the run has opened it
// (before the file is made, or before it is named), keeps the file.
TEST(LandingFolder, SwappedForASymbolicLinkKeepsTheFile) {
    for (const bool beforeCreate : {true, false}) {
        const test::TempFolder folder;
        fs::create_directories(folder.path() / "dir");
        fs::create_directories(folder.path() / "victim");
        test::writeFile(folder / "victim/out.bin", "victim");
        const auto swap = [&] {
            fs::rename(folder.path() / "dir", folder.path() / "dir.real");
            fs::create_directory_symlink("victim", folder.path() / "dir");
        };
        Result<NameInFolder> name = NameInFolder::of(folder / "dir/out.bin");
        ASSERT_TRUE(name.ok());
        if (beforeCreate) swap();
        Result<ReplacingFile> file = ReplacingFile::create(std::move(*name));
        ASSERT_TRUE(file.ok());
        if (!beforeCreate) swap();
        ASSERT_TRUE(file->writeAll(bytesOf("image")).ok());
        ASSERT_TRUE(file->commit().ok());
        EXPECT_EQ(test::readFile(folder / "dir.real/out.bin"), "image") << beforeCreate;
        EXPECT_EQ(namesIn(folder.path() / "victim"), (Names{"out.bin"}));
        EXPECT_EQ(test::readFile(folder / "victim/out.bin"), "victim");
    }
}

TEST(LandingFolder, BuilderRenamesInTheFolderItOpened) {
    const test::TempFolder folder;
    fs::create_directories(folder.path() / "dir");
    fs::create_directories(folder.path() / "victim");
    Result<OutputFile> output = OutputFile::openWorking(folder / "dir/fw.bin.crc32", [] {});
    ASSERT_TRUE(output.ok());
    ASSERT_TRUE(output->writeAll(bytesOf("image")).ok());
    ASSERT_TRUE(output->close().ok());
    fs::rename(folder.path() / "dir", folder.path() / "dir.real");
    fs::create_directory_symlink("victim", folder.path() / "dir");
    const Result<Status> renamed = output->renameTo(folder / "dir/fw.bin.crc32[0123abcd]");
    ASSERT_TRUE(renamed.ok() && renamed->ok());
    EXPECT_EQ(namesIn(folder.path() / "dir.real"), (Names{"fw.bin.crc32[0123abcd]"}));
    EXPECT_EQ(test::readFile(folder / "dir.real/fw.bin.crc32[0123abcd]"), "image");
    EXPECT_TRUE(namesIn(folder.path() / "victim").empty());
}

// A replaced file keeps its permission bits, whatever the process's mask; a new one gets the
// usual 0644 less the mask.
TEST(LandingFolder, ReplacedFileKeepsItsMode) {
    const mode_t mask = ::umask(022);
    for (const mode_t mode : {0600u, 0755u, 0666u, 0400u}) {
        const test::TempFolder folder;
        const std::string target = folder / "out.bin";
        test::writeFile(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        EXPECT_TRUE(extract(target, "image", {}));
        struct stat status{};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(test::readFile(target), "image");
    }
    const test::TempFolder folder;
    EXPECT_TRUE(extract(folder / "new.bin", "image", {}));
    struct stat status{};
    ASSERT_EQ(::stat((folder / "new.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ::umask(mask);
}

// A fresh name is of one short length, whatever the name it stands in for.
TEST(LandingFolder, LongTargetNameWorks) {
    const test::TempFolder folder;
    const std::string target = folder / std::string(245, 'L');
    test::writeFile(target, "old");
    EXPECT_TRUE(extract(target, "image", {}));
    EXPECT_EQ(test::readFile(target), "image");
    EXPECT_EQ(namesIn(folder.path()).size(), 1u);
}

}  // namespace
}  // namespace lorvantele::platform

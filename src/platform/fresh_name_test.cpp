// An open file given a name of its own: the rename moves that file, whatever its first name
// leads to by then.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <variant>

#include "platform/platform.h"
#include "support/files.h"

namespace lorvantele::platform {
namespace {

namespace fs = std::filesystem;

// Gives a test a folder of its own and one descriptor for the file under test. TearDown closes it
// before folder_ is destroyed, since the members go after TearDown has run.
class FreshNameTest : public testing::Test {
protected:
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::string path(const char* name) const { return folder_ / name; }

    std::shared_ptr<const OpenFolder> openFolder() const {
        // The last part of the path names nothing that exists: the folder is what gets opened.
        // EXPECT stands here because ASSERT cannot be used in a function that returns a value.
        Result<std::shared_ptr<const OpenFolder>> folder = OpenFolder::of(path("any"));
        EXPECT_TRUE(folder.ok());
        return folder.ok() ? *folder : nullptr;
    }

    // Creates `name` holding `bytes` and keeps it open.
    void openFile(const char* name, const std::string& bytes) {
        fd_ = ::open(path(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Counts the folder's direct entries, a subfolder as one whatever it holds.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()));
    }

    test::TempFolder folder_;
    int fd_ = -1;
};

TEST_F(FreshNameTest, RenamesTheOpenFileEvenAfterItsNameWasReplaced) {
    openFile("work", "ours");
    // link gives either the name or a Refusal, so the alternative is checked before std::get,
    // which throws on the wrong one.
    auto linked = FreshName::link(fd_, openFolder());
    ASSERT_TRUE(std::holds_alternative<FreshName>(linked));
    FreshName& name = std::get<FreshName>(linked);
    EXPECT_TRUE(isFreshName(name.name()));
    EXPECT_TRUE(fs::exists(folder_.path() / name.name()));
    // Another file takes the first name at the last instant.
    test::writeFile(path("other"), "theirs");
    // work now leads to the other file, while fd_ and the fresh name still lead to ours; a rename
    // that went by the first name would move the wrong bytes.
    fs::rename(path("other"), path("work"));

    // The second argument is wording for a failure's text, as "rename work final: Is a directory"
    // shows further down.
    EXPECT_TRUE(name.renameOnto("final", "work").ok());
    EXPECT_EQ(test::readFile(path("final")), "ours");
    EXPECT_EQ(test::readFile(path("work")), "theirs");
    EXPECT_TRUE(nameLeadsTo(path("final"), fd_));
    EXPECT_FALSE(nameLeadsTo(path("work"), fd_));
    EXPECT_EQ(entries(), 2u);  // the fresh name went with the rename
}

// Whatever carries the target's name, the rename leaves it as a rename over it would: a plain
// file replaced (its other names and open copies keep the old bytes), a symbolic link replaced
// and not followed, a folder refused. On ext4 the plain-file cases swap the two names and remove
// the old file, so each case also checks that nothing else is left in the folder.
TEST_F(FreshNameTest, ReplacesWhatCarriesTheTargetNameAsARenameWould) {
    // The lambdas capture nothing, so they fit plain function pointers. entriesAfter counts work,
    // final and whatever else prepare added.
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& folder);
        const char* failure;  // empty: the rename succeeds
        std::size_t entriesAfter;
        void (*checkAfter)(const fs::path& folder);
    };
    // A POSIX rename between two names of one file does nothing and keeps both, so the row for
    // this very file expects 2 entries to show that the fresh name goes all the same.
    const Case cases[] = {
        {"plain file", [](const fs::path& f) { test::writeFile(f / "final", "old"); }, "", 2, nullptr},
        {"file with a second name",
         [](const fs::path& f) {
             test::writeFile(f / "final", "old");
             fs::create_hard_link(f / "final", f / "other");
         },
         "", 3, [](const fs::path& f) { EXPECT_EQ(test::readFile(f / "other"), "old"); }},
        {"symbolic link to a file",
         [](const fs::path& f) {
             test::writeFile(f / "kept", "old");
             fs::create_symlink("kept", f / "final");
         },
         "", 3, [](const fs::path& f) { EXPECT_EQ(test::readFile(f / "kept"), "old"); }},
        {"symbolic link to a folder",
         [](const fs::path& f) {
             fs::create_directory(f / "dir");
             fs::create_directory_symlink("dir", f / "final");
         },
         "", 3, [](const fs::path& f) { EXPECT_TRUE(fs::is_empty(f / "dir")); }},
        {"empty folder", [](const fs::path& f) { fs::create_directory(f / "final"); },
         "rename work final: Is a directory", 2, [](const fs::path& f) { EXPECT_TRUE(fs::is_directory(f / "final")); }},
        {"another name of this very file", [](const fs::path& f) { fs::create_hard_link(f / "work", f / "final"); },
         "", 2, nullptr},
        {"nothing", [](const fs::path&) {}, "", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that the counts below start from nothing; the fixture's own
        // stays unused.
        test::TempFolder folder;
        const int fd = ::open((folder / "work").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "ours", 4), 4);
        // Comes after work exists, because one case links final to it.
        c.prepare(folder.path());
        {
            // The scope ends the fresh name's life before the entries are counted: after a refused
            // rename it is the destructor that removes it.
            Result<std::shared_ptr<const OpenFolder>> open = OpenFolder::of(folder / "any");
            ASSERT_TRUE(open.ok());
            auto linked = FreshName::link(fd, *open);
            ASSERT_TRUE(std::holds_alternative<FreshName>(linked));
            const Status renamed = std::get<FreshName>(linked).renameOnto("final", "work final");
            EXPECT_EQ(renamed.ok() ? std::string() : renamed.failure().text, c.failure);
            if (renamed.ok()) {
                EXPECT_FALSE(fs::is_symlink(folder / "final"));
                EXPECT_EQ(test::readFile(folder / "final"), "ours");
                EXPECT_TRUE(nameLeadsTo(folder / "final", fd));
            }
        }
        if (c.checkAfter) c.checkAfter(folder.path());
        // The rename uses up the fresh name; the first one stays and leads to the same file as
        // final, or to the only copy after a refusal.
        EXPECT_EQ(test::readFile(folder / "work"), "ours");
        const auto left = std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator());
        EXPECT_EQ(static_cast<std::size_t>(left), c.entriesAfter);
        ::close(fd);
    }
}

TEST_F(FreshNameTest, ReplacedFileOpenElsewhereKeepsItsBytes) {
    test::writeFile(path("final"), "old");
    // This descriptor keeps the replaced file alive after its last name is gone.
    const int old = ::open(path("final").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    openFile("work", "ours");
    auto linked = FreshName::link(fd_, openFolder());
    ASSERT_TRUE(std::holds_alternative<FreshName>(linked));
    EXPECT_TRUE(std::get<FreshName>(linked).renameOnto("final", "work final").ok());
    // Zero-filled and longer than the text, so the three bytes read end in a zero for std::string.
    char bytes[8] = {};
    EXPECT_EQ(::pread(old, bytes, sizeof bytes, 0), 3);
    EXPECT_EQ(std::string(bytes), "old");
    EXPECT_EQ(test::readFile(path("final")), "ours");
    EXPECT_EQ(entries(), 2u);
    ::close(old);
}

TEST_F(FreshNameTest, NameNotRenamedIsRemoved) {
    openFile("work", "ours");
    {
        // The scope lets the name go without a rename, and the count falls from 2 to 1.
        auto linked = FreshName::link(fd_, openFolder());
        ASSERT_TRUE(std::holds_alternative<FreshName>(linked));
        EXPECT_TRUE(nameLeadsTo(folder_ / std::get<FreshName>(linked).name(), fd_));
        EXPECT_EQ(entries(), 2u);
    }
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(test::readFile(path("work")), "ours");
}

TEST_F(FreshNameTest, FailedRenameKeepsTheNameUntilItGoes) {
    openFile("work", "ours");
    // This folder is not empty, yet the reason below is the same as for an empty one: a file
    // cannot be renamed over a folder.
    fs::create_directories(path("final/inside"));
    {
        auto linked = FreshName::link(fd_, openFolder());
        ASSERT_TRUE(std::holds_alternative<FreshName>(linked));
        const Status renamed = std::get<FreshName>(linked).renameOnto("final", "work final");
        ASSERT_FALSE(renamed.ok());
        EXPECT_EQ(renamed.failure().text, "rename work final: Is a directory");
    }
    EXPECT_EQ(entries(), 2u);  // work and final
}

TEST_F(FreshNameTest, FileWithNoNameLeftCannotBeNamed) {
    openFile("work", "ours");
    // The open descriptor keeps the bytes, but the link count is now 0, and Linux gives a file
    // whose names were all removed no new one.
    fs::remove(path("work"));
    const auto linked = FreshName::link(fd_, openFolder());
    ASSERT_TRUE(std::holds_alternative<FreshName::Refusal>(linked));
    EXPECT_EQ(std::get<FreshName::Refusal>(linked), FreshName::Refusal::NoNameLeft);
    EXPECT_EQ(entries(), 0u);
}

#if defined(O_TMPFILE)
// A file made without a name (O_TMPFILE) gets its first one this way, complete.
TEST_F(FreshNameTest, UnnamedTemporaryFileIsNamed) {
    // The folder's own path is opened, and no entry appears in it. O_EXCL has to stay out: with it
    // the file could never be linked.
    fd_ = ::open(folder_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    // fd_ is negative here, so TearDown has nothing to close.
    if (fd_ < 0) GTEST_SKIP() << "no O_TMPFILE on this file system";
    ASSERT_EQ(::write(fd_, "image", 5), 5);
    auto linked = FreshName::link(fd_, openFolder());
    ASSERT_TRUE(std::holds_alternative<FreshName>(linked));
    EXPECT_TRUE(std::get<FreshName>(linked).renameOnto("out.bin", "out.bin").ok());
    EXPECT_EQ(test::readFile(path("out.bin")), "image");
    EXPECT_EQ(entries(), 1u);
}
#endif

TEST_F(FreshNameTest, NameLeadsToIsNotFollowed) {
    openFile("work", "ours");
    fs::create_symlink("work", path("link"));
    EXPECT_TRUE(nameLeadsTo(path("work"), fd_));
    // The link itself is compared, not the file it points to. A missing name gives false as well,
    // not an error.
    EXPECT_FALSE(nameLeadsTo(path("link"), fd_));
    EXPECT_FALSE(nameLeadsTo(path("missing"), fd_));
}

}  // namespace
}  // namespace lorvantele::platform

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

class FreshNameTest : public testing::Test {
protected:
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::string path(const char* name) const { return folder_ / name; }

    std::shared_ptr<const OpenFolder> openFolder() const {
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

    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()));
    }

    test::TempFolder folder_;
    int fd_ = -1;
};

TEST_F(FreshNameTest, RenamesTheOpenFileEvenAfterItsNameWasReplaced) {
    openFile("work", "ours");
    auto linked = FreshName::link(fd_, openFolder());
    ASSERT_TRUE(std::holds_alternative<FreshName>(linked));
    FreshName& name = std::get<FreshName>(linked);
    EXPECT_TRUE(isFreshName(name.name()));
    EXPECT_TRUE(fs::exists(folder_.path() / name.name()));
    // Another file takes the first name at the last instant.
    test::writeFile(path("other"), "theirs");
    fs::rename(path("other"), path("work"));

    EXPECT_TRUE(name.renameOnto("final", "work").ok());
    EXPECT_EQ(test::readFile(path("final")), "ours");
    EXPECT_EQ(test::readFile(path("work")), "theirs");
    EXPECT_TRUE(nameLeadsTo(path("final"), fd_));
    EXPECT_FALSE(nameLeadsTo(path("work"), fd_));
    EXPECT_EQ(entries(), 2u);  // the fresh name went with the rename
}

TEST_F(FreshNameTest, NameNotRenamedIsRemoved) {
    openFile("work", "ours");
    {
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
    fs::remove(path("work"));
    const auto linked = FreshName::link(fd_, openFolder());
    ASSERT_TRUE(std::holds_alternative<FreshName::Refusal>(linked));
    EXPECT_EQ(std::get<FreshName::Refusal>(linked), FreshName::Refusal::NoNameLeft);
    EXPECT_EQ(entries(), 0u);
}

#if defined(O_TMPFILE)
// A file made without a name (O_TMPFILE) gets its first one this way, complete.
TEST_F(FreshNameTest, UnnamedTemporaryFileIsNamed) {
    fd_ = ::open(folder_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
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
    EXPECT_FALSE(nameLeadsTo(path("link"), fd_));
    EXPECT_FALSE(nameLeadsTo(path("missing"), fd_));
}

}  // namespace
}  // namespace lorvantele::platform

// End-to-end on file systems that share extents (XFS, btrfs), each made on a loop device for the
// test: whole-file mode clones the image into the working file there. The upgrade file must be
// byte for byte what ext4 gets, and its extents shared with the image, so that a silent copy
// cannot pass for a clone. Needs root, /dev/loop-control, mkfs.xfs and mkfs.btrfs, as CI has;
// each missing one is said in a skip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_runner.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lorvantele::e2e {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr std::uint64_t blockSize = 4096;  // both file systems' default

// Mounts made from here on are this process's own: they vanish with it, however it ends, and
// with them their loop devices (mount -o loop sets them to clear themselves). The errno of a
// refusal, 0 when it is done; `why` says what was refused.
int ownMountNamespace(std::string& why) {
    static const std::pair<int, std::string> outcome = []() -> std::pair<int, std::string> {
        if (::unshare(CLONE_NEWNS) != 0) return {errno, std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno)};
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return {errno, std::string("mount --make-rprivate /: ") + std::strerror(errno)};
        }
        return {0, std::string()};
    }();
    why = outcome.second;
    return outcome.first;
}

// The program's path on PATH or in the system folders an ordinary user's PATH may lack; empty
// when there is none.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = std::string(path ? path : "") + ":/usr/sbin:/sbin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return "";
}

std::string mkfsProgram(const std::string& type) { return type == "xfs" ? "mkfs.xfs" : "mkfs.btrfs"; }

// What this machine lacks for the rows on `type`, each a condition checked before they start:
// empty when nothing is missing. A failure past these is a failure.
std::string missingForRows(const std::string& type) {
    if (!fs::exists("/dev/loop-control")) return "no loop device";
    if (findProgram(mkfsProgram(type)).empty()) {
        return "no " + mkfsProgram(type) + " (Debian " + (type == "xfs" ? "xfsprogs" : "btrfs-progs") + ")";
    }
    std::string why;
    if (ownMountNamespace(why) == EPERM) return why + " (mounting needs root)";
    return "";
}

// Runs a shell command; its output goes into `log`.
bool runCommand(const std::string& command, const fs::path& log) {
    return std::system((command + " >'" + log.string() + "' 2>&1").c_str()) == 0;
}

// A fresh file system of `type` on a sparse 2 GiB image (mkfs refuses much smaller ones),
// mounted at a folder of its own; unmounted and removed when the object goes away.
class LoopMount {
public:
    explicit LoopMount(const std::string& type) : mountPoint_(holder_.path() / "mnt") {
        std::string why;
        if (ownMountNamespace(why) != 0) {
            failure_ = why;
            return;
        }
        const fs::path backing = holder_.path() / (type + ".img");
        const fs::path log = holder_.path() / "log.txt";
        fs::create_directory(mountPoint_);
        writeFile(backing, "");
        fs::resize_file(backing, std::uint64_t{2} << 30);
        // Built up step by step: GCC 12 warns (-Wrestrict) on a literal + string here.
        std::string mkfs = "'";
        mkfs += findProgram(mkfsProgram(type));
        mkfs += type == "xfs" ? "' -q -m reflink=1 " : "' -q ";
        if (!runCommand(mkfs + "'" + backing.string() + "'", log) ||
            !runCommand("mount -o loop '" + backing.string() + "' '" + mountPoint_.string() + "'", log)) {
            failure_ = readFile(log);
            return;
        }
        mounted_ = true;
        // The loop device holds the backing file open; nothing of it stays on the disk after.
        fs::remove(backing);
    }
    ~LoopMount() {
        if (mounted_ && ::umount2(mountPoint_.c_str(), 0) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    /// Why the file system could not be made or mounted; empty when it is.
    const std::string& failure() const { return failure_; }
    /// A new empty folder on the file system.
    fs::path folder(const std::string& name) const {
        const fs::path path = mountPoint_ / name;
        fs::create_directories(path);
        return path;
    }

private:
    TempDir holder_;
    fs::path mountPoint_;
    bool mounted_ = false;
    std::string failure_;
};

// The file's bytes, written through to the disk: the tool clones only an image with no pages
// waiting to be written.
void writeSynced(const fs::path& path, const std::string& bytes) {
    writeFile(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::fsync(fd), 0) << path;
    ::close(fd);
}

// Bytes of `path` in extents the file system says it shares with another file.
std::uint64_t sharedBytes(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path;
        return 0;
    }
    constexpr std::size_t batch = 256;
    std::vector<std::byte> storage(sizeof(fiemap) + batch * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(storage.data());
    std::uint64_t shared = 0;
    for (std::uint64_t start = 0;;) {
        std::fill(storage.begin(), storage.end(), std::byte{0});
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = batch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            ADD_FAILURE() << "FS_IOC_FIEMAP " << path << ": " << std::strerror(errno);
            break;
        }
        if (map->fm_mapped_extents == 0) break;
        bool last = false;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_flags & FIEMAP_EXTENT_SHARED) shared += extent.fe_length;
            start = extent.fe_logical + extent.fe_length;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
        if (last) break;
    }
    ::close(fd);
    return shared;
}

// What the kernel says of the file's pages not yet written to the disk (cachestat(2), Linux 6.5).
std::optional<std::uint64_t> unwrittenPages(const fs::path& path) {
    struct {
        std::uint64_t offset, length;
    } range{0, 0};
    struct {
        std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    } pages{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const long rc = ::syscall(451, fd, &range, &pages, 0);
    ::close(fd);
    if (rc != 0) return std::nullopt;
    return pages.dirty + pages.writeback;
}

// The whole blocks of an image of `size` bytes: the block that holds its end and the appended
// whole value is the working file's own.
std::uint64_t wholeBlocks(std::uint64_t size) { return size / blockSize * blockSize; }

// The upgrade file the run left: the one file in `folder` beside the image.
fs::path upgradeFileIn(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "img.bin") return entry.path();
    }
    ADD_FAILURE() << "no upgrade file in " << folder;
    return folder / "missing";
}

struct Result {
    RunResult run;
    Files files;
};

Result runIn(const fs::path& folder, const std::vector<std::string>& arguments, const RunOptions& options = {}) {
    RunResult run = runTool(folder, arguments, options);
    return Result{std::move(run), filesIn(folder)};
}

void expectSameRun(const Result& actual, const Result& expected) {
    EXPECT_EQ(actual.run.out, expected.run.out);
    EXPECT_EQ(actual.run.err, expected.run.err);
    EXPECT_EQ(actual.run.status, expected.run.status);
    EXPECT_TRUE(actual.files == expected.files) << "the files differ from ext4's";
}

const std::string& oddImage() {  // ends part way into a block
    static const std::string image = test::randomText((std::size_t{8} << 20) + 77, 21);
    return image;
}
const std::string& alignedImage() {  // ends on a block boundary
    static const std::string image = test::randomText(std::size_t{4} << 20, 22);
    return image;
}
const std::string& tinyImage() {  // btrfs keeps it inline, in the metadata
    static const std::string image = "abc";
    return image;
}
const std::string& emptyImage() {
    static const std::string image;
    return image;
}

struct CloneRow {
    const char* name;
    const std::string& (*image)();
    std::vector<std::string> arguments;
};

const CloneRow cloneRows[] = {
    {"Crc32Little", oddImage, {"-t", "crc32"}},
    {"Crc32Big", oddImage, {"-t", "crc32", "-e", "big"}},
    {"Crc32LittleNoWholeValue", oddImage, {"-t", "crc32", "-c", "0"}},
    {"Crc32BigNoWholeValueAligned", alignedImage, {"-t", "crc32", "-e", "big", "-c", "0"}},
    {"Sum32LittleAligned", alignedImage, {"-t", "sum32"}},
    {"Sum32Big", oddImage, {"-e", "big"}},
    {"Sum32LittleNoWholeValue", oddImage, {"-c", "0"}},
    {"Sum32BigNoWholeValue", oddImage, {"-e", "big", "-c", "2"}},
    {"UnknownTypeNotedOnce", oddImage, {"-t", "md5"}},
    {"Tiny", tinyImage, {"-t", "crc32"}},
    {"Empty", emptyImage, {"-t", "crc32"}},
};

class CloneOn : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (toolPlatform() == Platform::Windows) GTEST_SKIP() << "the Windows build clones nothing";
        const std::string missing = missingForRows(GetParam());
        // CI, as root on a machine with loop devices, must run these rows (.ci/run sets it).
        if (!missing.empty() && std::getenv("LORVANTELE_REQUIRE_CLONE_ROWS")) {
            FAIL() << missing << ": LORVANTELE_REQUIRE_CLONE_ROWS asks for the cloning rows";
        }
        if (!missing.empty()) GTEST_SKIP() << "skipped: " << missing;
        mount_.emplace(GetParam());
        ASSERT_EQ(mount_->failure(), "") << "cannot make and mount " << GetParam();
    }

    std::optional<LoopMount> mount_;
    TempDir ext4_;  // the system's temporary folder: the reference runs
};

TEST_P(CloneOn, SameBytesAsExt4AndSharesTheImagesExtents) {
    for (const CloneRow& row : cloneRows) {
        SCOPED_TRACE(row.name);
        const std::string& image = row.image();
        std::vector<std::string> arguments{"-n", "img.bin"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());

        const fs::path reference = ext4_.path() / row.name;
        fs::create_directory(reference);
        writeFile(reference / "img.bin", image);
        const Result expected = runIn(reference, arguments);

        const fs::path folder = mount_->folder(row.name);
        writeSynced(folder / "img.bin", image);
        const Result actual = runIn(folder, arguments);
        expectSameRun(actual, expected);
        EXPECT_GE(sharedBytes(upgradeFileIn(folder)), wholeBlocks(image.size())) << "the image was copied, not cloned";
    }
}

// The image's status from before the clone to after the last read: any change between is an
// abort, the working file holding what was cloned, as the copy leaves what it read.
TEST_P(CloneOn, ImageChangedMeanwhileIsAnAbort) {
    const std::string& image = oddImage();
    const std::string waiting = "waiting for another run to finish with img.bin.sum32\n";
    const std::string changed = "read img.bin: changed while it was read\n";
    const std::uint64_t grown = image.size() + (std::uint64_t{3} << 20) + 5;
    const std::uint64_t shrunk = (std::uint64_t{5} << 20) + 123;
    const std::string grownImage = image + std::string(grown - image.size(), '\x5A');
    const std::string shrunkImage = image.substr(0, shrunk);
    struct Change {
        const char* name;
        ImageChange change;
        Files left;
        std::uint64_t shared;  // the working file's bytes shared with the image left
    };
    const Change changes[] = {
        {"Grows", ImageChange{"img.bin", "img.bin.sum32", grown, '\x5A', false, true},
         {{"img.bin", grownImage}, {"img.bin.sum32", grownImage}}, wholeBlocks(grown)},
        {"Shrinks", ImageChange{"img.bin", "img.bin.sum32", shrunk, 0, false, true},
         {{"img.bin", shrunkImage}, {"img.bin.sum32", shrunkImage}}, wholeBlocks(shrunk)},
        {"Deleted", ImageChange{"img.bin", "img.bin.sum32", 0, 0, true, false}, {{"img.bin.sum32", image}}, 0},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const fs::path folder = mount_->folder(change.name);
        writeSynced(folder / "img.bin", image);
        const Result actual = runIn(folder, {"-n", "img.bin"}, RunOptions{.imageChange = change.change});
        EXPECT_EQ(actual.run.out, "");
        EXPECT_EQ(actual.run.err, waiting + changed);
        EXPECT_EQ(actual.run.status, 2);
        EXPECT_TRUE(actual.files == change.left);
        if (change.shared > 0) {
            EXPECT_GE(sharedBytes(folder / "img.bin.sum32"), change.shared) << "not cloned";
        }
    }
}

// The image and the working folder on different file systems: the clone is refused and the
// copy writes the same bytes. Each side reaches the other through a link in its folder, so the
// name, and with it the summary, is the same as in the reference run.
TEST_P(CloneOn, AcrossFileSystemsCopiesTheSameBytes) {
    const std::string& image = oddImage();
    const std::vector<std::string> arguments{"-n", "in/img.bin", "-t", "crc32"};
    const fs::path reference = ext4_.path() / "reference";
    fs::create_directories(reference / "in");
    writeFile(reference / "in/img.bin", image);
    const Result expected = runIn(reference, arguments);
    const std::string upgradeName = upgradeFileIn(reference).filename();

    struct Side {
        const char* name;
        fs::path image, run;
    };
    const Side sides[] = {
        {"ImageHere", mount_->folder("image-here"), ext4_.path() / "run-there"},
        {"WorkingFolderHere", ext4_.path() / "image-there", mount_->folder("run-here")},
    };
    for (const Side& side : sides) {
        SCOPED_TRACE(side.name);
        fs::create_directories(side.image);
        fs::create_directories(side.run);
        writeSynced(side.image / "img.bin", image);
        fs::create_directory_symlink(side.image, side.run / "in");
        const RunResult run = runTool(side.run, arguments);
        EXPECT_EQ(run.out, expected.run.out);
        EXPECT_EQ(run.err, expected.run.err);
        EXPECT_EQ(run.status, expected.run.status);
        EXPECT_EQ(readFile(side.run / upgradeName), expected.files.at(upgradeName));
        EXPECT_EQ(sharedBytes(side.run / upgradeName), 0u);
    }
}

// Just written, the image's pages are not on the disk yet, and a clone would write them first:
// the copy runs instead, leaving them to the system.
TEST_P(CloneOn, FreshlyWrittenImageIsCopied) {
    const std::string& image = oddImage();
    const fs::path reference = ext4_.path() / "reference";
    fs::create_directory(reference);
    writeFile(reference / "img.bin", image);
    const Result expected = runIn(reference, {"-n", "img.bin"});

    // The kernel may write the image back at any moment, sooner on a busy machine. A run tells
    // only when the image still has unwritten pages after it: nothing dirties them again while
    // the builder reads, so it met them at its start too. Otherwise try again on a new file.
    const fs::path folder = mount_->folder("fresh");
    constexpr int attempts = 20;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        writeFile(folder / "img.bin", image);
        const Result actual = runIn(folder, {"-n", "img.bin"});
        const std::optional<std::uint64_t> unwritten = unwrittenPages(folder / "img.bin");
        ASSERT_TRUE(unwritten) << "cachestat(2) needs Linux 6.5 or later";
        if (*unwritten == 0) continue;
        expectSameRun(actual, expected);
        EXPECT_EQ(sharedBytes(upgradeFileIn(folder)), 0u) << "cloned although the image was not on the disk";
        return;
    }
    FAIL() << "the image was written back during every one of " << attempts << " runs";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CloneOn, testing::Values("xfs", "btrfs"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace lorvantele::e2e

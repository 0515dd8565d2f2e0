#include "check/extract_plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "check/image_sinks.h"
#include "support/files.h"

namespace lorvantele::check {
namespace {

namespace fs = std::filesystem;

// Two upgrade files and an empty folder "out".
class Folder : public test::TempFolder {
public:
    Folder() {
        fs::create_directories(path() / "out");
        test::writeFile(path() / "a.bin.sum32[00000000]", "a");
        test::writeFile(path() / "b.bin.crc32[00000000]", "b");
    }
};

// Where each image goes: into a folder under its image's name (with or without a final "/"),
// or the path itself for one FILE.
TEST(ExtractPlan, Targets) {
    const Folder folder;
    const std::string a = folder / "a.bin.sum32[00000000]", b = folder / "b.bin.crc32[00000000]";
    const auto targets = [&](const std::string& path, const std::vector<std::string>& files) {
        const Result<ExtractPlan> plan = planExtraction(path, files, std::nullopt);
        EXPECT_TRUE(plan.ok()) << plan.failure().text;
        return plan.ok() ? plan->targets : std::vector<std::optional<ExtractTarget>>{};
    };
    using Targets = std::vector<std::optional<ExtractTarget>>;
    EXPECT_EQ(targets(folder / "out", {a, b}), (Targets{folder / "out/a.bin", folder / "out/b.bin"}));
    EXPECT_EQ(targets(folder / "out/", {a}), (Targets{folder / "out/a.bin"}));
    EXPECT_EQ(targets(folder / "new.bin", {a}), (Targets{folder / "new.bin"}));
    EXPECT_EQ(targets("-", {a}), (Targets{std::string("-")}));
    EXPECT_EQ(planExtraction(std::nullopt, {a, b}, std::nullopt)->targets, (Targets{std::nullopt, std::nullopt}));
}

// The image never goes over a FILE or the --image file, however the path is written.
TEST(ExtractPlan, NeverOverTheFileOrTheImage) {
    const Folder folder;
    const std::string a = folder / "a.bin.sum32[00000000]", b = folder / "b.bin.crc32[00000000]";
    EXPECT_FALSE(planExtraction(a, {a}, std::nullopt).ok());
    EXPECT_FALSE(planExtraction(folder / "out/../a.bin.sum32[00000000]", {a}, std::nullopt).ok());
    EXPECT_FALSE(planExtraction(b, {a}, b).ok());
    EXPECT_TRUE(planExtraction(b, {a}, std::nullopt).ok());
}

// The target's folder is the one the plan opened: swapped for a link to another folder before
// the image is written, it still gets the image, and the other folder nothing.
TEST(ExtractPlan, ImageLandsInThePlannedFolder) {
    const Folder folder;
    const std::string a = folder / "a.bin.sum32[00000000]";
    fs::create_directories(folder.path() / "victim");
    const Result<ExtractPlan> plan = planExtraction(folder / "out/a.img", {a}, std::nullopt);
    ASSERT_TRUE(plan.ok()) << plan.failure().text;
    fs::rename(folder.path() / "out", folder.path() / "out.real");
    fs::create_directory_symlink("victim", folder.path() / "out");
    Result<ImageWriter> writer = ImageWriter::open(*plan->targets.front());
    ASSERT_TRUE(writer.ok()) << writer.failure().text;
    const std::string image = "image";
    EXPECT_TRUE(writer->take(std::as_bytes(std::span(image))).ok());
    const Status committed = writer->commit();
    EXPECT_TRUE(committed.ok()) << committed.failure().text;
    EXPECT_EQ(test::readFile(folder.path() / "out.real/a.img"), "image");
    EXPECT_TRUE(fs::is_empty(folder.path() / "victim"));
}

}  // namespace
}  // namespace lorvantele::check

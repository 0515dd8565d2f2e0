#include "check/check_file.h"

#include "check/file_pass.h"
#include "check/image_sinks.h"
#include "platform/platform.h"
#include "record/names.h"

namespace lorvantele::check {
namespace {

using Status = FileReport::Status;
using Verdict = SearchOutcome::Verdict;

FileReport unchecked(FileReport report, std::string reason) {
    report.status = Status::Unchecked;
    report.reason = std::move(reason);
    return report;
}

// Whether the options leave the image's place in the file open; with nothing open, the one
// pass that checks the file can also hand its image on.
bool layoutGiven(const CheckOptions& options) {
    if (!options.section || !options.wholeValue) return false;
    return *options.section <= 0 || options.marks.has_value();
}

// The destinations of the image inside: --image to compare, --extract to write.
struct Sinks {
    std::optional<ImageComparison> comparison;
    std::optional<ImageWriter> writer;

    bool any() const { return comparison || writer; }
    std::function<bool(std::span<const std::byte>)> function() {
        return [this](std::span<const std::byte> piece) {
            if (comparison) comparison->take(piece);
            return !writer || writer->take(piece);
        };
    }
};

// Sends the image of `found` to the sinks in one more pass, which checks the layout again: the
// image handed on is always the image of a pass that fits. False with `changed` when it no
// longer fits.
std::optional<Failure> sendImage(const std::string& file, const FoundLayout& found, checksum::ChecksumType type,
                                 const std::string& tag, std::uint64_t fileSize, Sinks& sinks, bool& changed) {
    const PassLayout layout{StatedLayout{found.layout, orderBit(found.layout.records.order), found.imageSize}, false,
                            sinks.function()};
    const PassOutcome pass = checkLayouts(file, type, std::span(&layout, 1), tag, fileSize);
    if (pass.failure) return pass.failure;
    const LayoutVerdict& verdict = pass.verdicts.front();
    changed = !verdict.stopped && !verdict.fits;
    return std::nullopt;
}

constexpr const char* changedWhileChecked = "the file changed while it was checked";

}  // namespace

FileReport checkFile(const std::string& file, const CheckOptions& options, const std::optional<ExtractTarget>& extractTo,
                     const CheckHooks& hooks) {
    FileReport report;
    report.file = file;
    const record::UpgradeName name = record::parseUpgradeName(file);
    report.imageName = name.image;
    const Result<platform::FileSize> size = platform::getFileSize(file);
    if (!size.ok()) return unchecked(report, size.failure().text);
    if (!size->known) return unchecked(report, "not a regular file");
    report.fileSize = static_cast<std::uint64_t>(size->bytes);
    report.tag = options.tag.value_or(name.tag);

    report.type = options.type.value_or(name.type);
    if (report.type.empty()) return unchecked(report, "no type in the name: give -t sum32 or -t crc32");
    const checksum::ChecksumType type = checksum::checksumTypeFromName(report.type);
    if (type == checksum::ChecksumType::Unknown) return unchecked(report, "unknown type " + report.type);

    Sinks sinks;
    Failure failure;
    if (options.image) {
        sinks.comparison = ImageComparison::open(*options.image, failure);
        if (!sinks.comparison) return unchecked(report, failure.text);
    }
    // A file as the target appears only when complete; standard output gets the image only
    // after the file checked, since nothing written there can be taken back.
    const bool inOnePass = layoutGiven(options) && !(extractTo && extractTo->path == "-");
    const auto openWriter = [&]() -> bool {
        if (!extractTo) return true;
        std::optional<ImageWriter> writer = ImageWriter::open(*extractTo, failure);
        if (writer) sinks.writer.emplace(std::move(*writer));
        return writer.has_value();
    };
    if (inOnePass && !openWriter()) return unchecked(report, failure.text);

    SearchRequest request{type,          static_cast<std::uint64_t>(size->bytes),
                          options.tag.value_or(name.tag), options.order,
                          options.section, options.marks,
                          options.wholeValue, {}};
    if (inOnePass && sinks.any()) request.sink = sinks.function();
    SearchOutcome outcome = searchLayout(file, request, hooks.slicing);
    if (sinks.writer && sinks.writer->failure()) return unchecked(report, sinks.writer->failure()->text);
    report.layouts = outcome.layouts;

    switch (outcome.verdict) {
        case Verdict::Unreadable: return unchecked(report, outcome.failure->text);
        case Verdict::Changed: return unchecked(report, changedWhileChecked);
        case Verdict::Ambiguous: report.ambiguous = true; return unchecked(report, "ambiguous layout");
        case Verdict::Failed:
            report.status = Status::Failed;
            report.problem = outcome.problem;
            return report;
        case Verdict::Fits: break;
    }

    if ((sinks.any() || extractTo) && !outcome.imageSent) {
        if (!inOnePass && !openWriter()) return unchecked(report, failure.text);
        if (hooks.beforeImagePass) hooks.beforeImagePass();
        bool changed = false;
        if (auto failed = sendImage(file, outcome.layouts.front(), type, request.tag, request.fileSize, sinks, changed)) {
            return unchecked(report, failed->text);
        }
        if (sinks.writer && sinks.writer->failure()) return unchecked(report, sinks.writer->failure()->text);
        if (changed) return unchecked(report, changedWhileChecked);
    }
    if (sinks.comparison) {
        sinks.comparison->finish();
        if (sinks.comparison->failure()) return unchecked(report, sinks.comparison->failure()->text);
        if (const auto& at = sinks.comparison->firstDifference()) {
            report.status = Status::Failed;
            report.problem = Problem{Problem::Kind::ImageDiffers, std::nullopt, *at,
                                     sinks.comparison->givenByte(), sinks.comparison->insideByte()};
            return report;
        }
    }
    if (sinks.writer) {
        if (auto failed = sinks.writer->commit()) return unchecked(report, failed->text);
        report.extractedTo = extractTo->path;
    }
    report.status = Status::Ok;
    return report;
}

int exitStatus(const std::vector<FileReport::Status>& statuses) {
    int status = 0;
    for (const FileReport::Status each : statuses) {
        if (each == Status::Unchecked) return 2;
        if (each == Status::Failed) status = 1;
    }
    return status;
}

}  // namespace lorvantele::check

#include "check/check_file.h"

#include <string_view>

#include "check/byte_source.h"
#include "check/failure_diagnosis.h"
#include "check/file_pass.h"
#include "check/image_sinks.h"
#include "check/opened_file.h"
#include "platform/platform.h"
#include "record/layout.h"
#include "record/names.h"

namespace lorvantele::check {
namespace {

using ReportStatus = FileReport::Status;
using lorvantele::Status;
using Verdict = SearchOutcome::Verdict;

FileReport unchecked(FileReport report, std::string reason) {
    report.status = ReportStatus::Unchecked;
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
    // The first failure, a read of the image file's or a write's, ends the pass with it.
    RangeCheck::Sink function() {
        return [this](std::span<const std::byte> piece) -> Status {
            if (comparison) {
                if (Status compared = comparison->take(piece); !compared.ok()) return compared;
            }
            if (writer) return writer->take(piece);
            return {};
        };
    }
};

constexpr const char* changedWhileChecked = "the file changed while it was checked";

// Why the type taken from the name is no checksum, and what to give instead. A second download
// of a file gets " (1)" or the like after the tag, which then reads as part of the type; a
// renamed image ("app.bin") has a type but no value to hold the whole value against.
std::string unknownTypeReason(const record::UpgradeName& name, bool tagKnown) {
    const std::size_t open = name.type.find('[');
    if (open != std::string::npos && name.type.size() > open + 10 && name.type[open + 9] == ']') {
        const std::string type = name.type.substr(0, open);
        const std::string tag = record::normalHexTag(std::string_view(name.type).substr(open + 1, 8));
        if (checksum::checksumTypeFromName(type) != checksum::ChecksumType::Unknown && !tag.empty()) {
            return "unknown type " + name.type + ": the name has \"" + name.type.substr(open + 10) +
                   "\" after its tag, as a second download of a file gets; rename it " + name.image + "." + type + "[" +
                   tag + "] or give -t " + type + " --tag " + tag;
        }
    }
    std::string reason = "unknown type " + name.type + " in the name: give -t sum32 or -t crc32";
    if (!tagKnown) reason += ", and --tag with the tag it was made with, as the name carries none";
    return reason;
}

// The type the options or the name give, or why there is none.
Result<checksum::ChecksumType> typeOf(const std::string& given, const record::UpgradeName& name, bool tagKnown) {
    if (given.empty()) return Failure{"no type in the name: give -t sum32 or -t crc32"};
    const checksum::ChecksumType type = checksum::checksumTypeFromName(given);
    if (type == checksum::ChecksumType::Unknown) return Failure{unknownTypeReason(name, tagKnown)};
    return type;
}

Status openComparison(Sinks& sinks, const std::string& image) {
    Result<ImageComparison> comparison = ImageComparison::open(image);
    if (!comparison.ok()) return comparison.failure();
    sinks.comparison.emplace(std::move(*comparison));
    return {};
}

Status openWriter(Sinks& sinks, const std::optional<ExtractTarget>& extractTo) {
    if (!extractTo || sinks.writer) return {};
    Result<ImageWriter> writer = ImageWriter::open(*extractTo);
    if (!writer.ok()) return writer.failure();
    sinks.writer.emplace(std::move(*writer));
    return {};
}

// Sends the image of `found` to the sinks in one more pass, which checks the layout again: the
// image handed on is always the image of a pass that fits. False when it no longer fits; a
// sink's failure is the pass's.
Result<bool> sendImage(const ByteSource& source, const FoundLayout& found, const SearchRequest& request,
                       Sinks& sinks) {
    const PassLayout layout{StatedLayout{found.layout, orderBit(found.layout.records.order), found.imageSize}, false,
                            sinks.function()};
    const Result<Verdicts> pass = checkLayouts(source, request.type, std::span(&layout, 1), request.tag, request.fileSize);
    if (!pass.ok()) return pass.failure();
    return pass->front().fits;
}

// Writes the image of a file that checked, and matched any --image, to standard output, from a
// pass that checks it once more. What went out cannot be taken back: a change found on the way
// is an error that says how much of the image was written.
Status streamImage(const OpenedFile& opened, const ByteSource& source, const FoundLayout& found,
                   const SearchRequest& request) {
    Result<ImageWriter> writer = ImageWriter::open(ExtractTarget{"-"});
    if (!writer.ok()) return writer.failure();
    Sinks sinks;
    sinks.writer.emplace(std::move(*writer));
    const Result<bool> stillFits = sendImage(source, found, request, sinks);
    if (!stillFits.ok()) return stillFits.failure();
    if (!*stillFits || !opened.unchanged()) {
        return Failure{std::string(changedWhileChecked) + ", after " + std::to_string(sinks.writer->bytesWritten()) +
                       " bytes of its image had gone to standard output"};
    }
    return sinks.writer->commit();
}

// Where the search's verdict leaves the report; nothing while the file checked.
std::optional<FileReport> verdictReport(FileReport& report, const SearchOutcome& outcome) {
    report.layouts = outcome.layouts;
    switch (outcome.verdict) {
        case Verdict::Changed: return unchecked(report, changedWhileChecked);
        case Verdict::TooMany: return unchecked(report, "more than 100000 layouts fit; give -s and -p");
        case Verdict::Ambiguous: report.ambiguous = true; return unchecked(report, "ambiguous layout");
        case Verdict::Failed:
            report.status = ReportStatus::Failed;
            report.problem = outcome.problem;
            return report;
        case Verdict::Fits: break;
    }
    return std::nullopt;
}

// A layout that needs more bytes than the file has is not what the file shows: the report says
// the file is short of it and describes no layout.
void heldShort(FileReport& report) {
    const FoundLayout& found = report.layouts.front();
    const std::uint64_t needed = record::recordedSize(found.imageSize, found.layout.records) + (found.layout.wholeValue ? 4 : 0);
    const std::uint64_t size = report.fileSize.value_or(0);
    if (needed <= size) return;
    Problem problem{Problem::Kind::CutShort, std::nullopt, size, std::to_string(needed) + " bytes",
                    std::to_string(size) + " bytes"};
    problem.byteCount = needed - size;
    problem.wholeValueMissing = needed - size <= 4 && found.layout.wholeValue;
    report.problem = problem;
    report.layouts.clear();
}

// Whether the layout the file's bytes show tells more than the one the search came closest with:
// the search's holds no records (the whole file), the one shown holds further into the file, or
// its last mark shows whether a whole value follows, unlike the search's.
bool showsMore(const FileReport& report, const Diagnosis& shown) {
    if (report.layouts.empty() || report.layouts.front().layout.records.sectionSize == 0) return true;
    if (shown.problem.offset > report.problem->offset) return true;
    const UpgradeLayout& closest = report.layouts.front().layout;
    const UpgradeLayout& layout = shown.layout.layout;
    return shown.wholeValueShown && closest.records.sectionSize == layout.records.sectionSize &&
           closest.records.sectionMarks == layout.records.sectionMarks && closest.wholeValue != layout.wholeValue;
}

// A file that nothing fits, reported in the layout its own bytes show where that tells more than
// the search's closest; and, with the byte order given, whether the layout fits in the other one.
FileReport failedReport(FileReport report, const OpenedFile& opened, const ByteSource& source,
                        const SearchRequest& request) {
    if (!request.section) {
        const FoundLayout* closest = report.layouts.empty() ? nullptr : &report.layouts.front();
        const Result<std::optional<Diagnosis>> diagnosis = diagnoseFailure(source, request, closest);
        if (!diagnosis.ok()) return unchecked(report, diagnosis.failure().text);
        if (*diagnosis && showsMore(report, **diagnosis)) {
            report.layouts = {(*diagnosis)->layout};
            report.problem = (*diagnosis)->problem;
        }
    }
    if (!report.layouts.empty() && report.problem->kind != Problem::Kind::CutShort) heldShort(report);
    if (request.order && !report.layouts.empty()) {
        const Result<bool> other = fitsOtherOrder(source, request, report.layouts.front());
        if (!other.ok()) return unchecked(report, other.failure().text);
        report.otherOrderFits = *other;
    }
    if (!opened.unchanged()) return unchecked(report, changedWhileChecked);
    return report;
}

// The image against --image, once every byte of it was compared; nothing when they are equal.
std::optional<FileReport> comparisonReport(FileReport& report, ImageComparison& comparison) {
    if (const Status finished = comparison.finish(); !finished.ok()) return unchecked(report, finished.failure().text);
    if (!comparison.unchanged()) return unchecked(report, "the image file changed while it was read");
    if (const auto& at = comparison.firstDifference()) {
        report.status = ReportStatus::Failed;
        report.problem =
            Problem{Problem::Kind::ImageDiffers, std::nullopt, *at, comparison.givenByte(), comparison.insideByte()};
        return report;
    }
    return std::nullopt;
}

// The file's own part of the report: its name, the tag and type it is checked by.
FileReport describe(const std::string& file, const CheckOptions& options) {
    FileReport report;
    report.file = file;
    const record::UpgradeName name = record::parseUpgradeName(file);
    report.imageName = name.image;
    report.tag = options.tag.value_or(name.tag);
    report.type = options.type.value_or(name.type);
    return report;
}

// A file that checked: its image through the checking sinks (--image, a file target) in one
// more pass unless the search's pass took it, compared, then to standard output in a pass of
// its own.
FileReport handOn(FileReport report, const OpenedFile& opened, const ByteSource& source, const SearchOutcome& outcome,
                  const SearchRequest& request, Sinks& sinks, const std::optional<ExtractTarget>& extractTo,
                  const CheckHooks& hooks) {
    const bool toOutput = extractTo && extractTo->path == "-";
    const std::optional<ExtractTarget> fileTarget = toOutput ? std::nullopt : extractTo;
    if ((sinks.any() || fileTarget) && !outcome.imageSent) {
        if (const Status opening = openWriter(sinks, fileTarget); !opening.ok()) return unchecked(report, opening.failure().text);
        if (hooks.beforeImagePass && !toOutput) hooks.beforeImagePass();
        const Result<bool> stillFits = sendImage(source, outcome.layouts.front(), request, sinks);
        if (!stillFits.ok()) return unchecked(report, stillFits.failure().text);
        if (!*stillFits || !opened.unchanged()) return unchecked(report, changedWhileChecked);
    }
    if (sinks.comparison) {
        if (std::optional<FileReport> differs = comparisonReport(report, *sinks.comparison)) return *differs;
    }
    if (toOutput) {
        if (hooks.beforeImagePass) hooks.beforeImagePass();
        if (const Status streamed = streamImage(opened, source, outcome.layouts.front(), request); !streamed.ok()) {
            return unchecked(report, streamed.failure().text);
        }
        report.extractedTo = extractTo->path;
    }
    if (sinks.writer) {
        if (const Status committed = sinks.writer->commit(); !committed.ok()) return unchecked(report, committed.failure().text);
        report.extractedTo = extractTo->path;
    }
    report.status = ReportStatus::Ok;
    return report;
}

}  // namespace

FileReport checkFile(const std::string& file, const CheckOptions& options, const std::optional<ExtractTarget>& extractTo,
                     const CheckHooks& hooks) {
    FileReport report = describe(file, options);
    // The name's status first, so that a FIFO is refused before an open could wait on it.
    const Result<platform::FileSize> size = platform::getFileSize(file);
    if (!size.ok()) return unchecked(report, size.failure().text);
    if (!size->known) return unchecked(report, "not a regular file");
    report.fileSize = static_cast<std::uint64_t>(size->bytes);
    const Result<checksum::ChecksumType> type =
        typeOf(report.type, record::parseUpgradeName(file), !report.tag.empty());
    if (!type.ok()) return unchecked(report, type.failure().text);
    const Result<OpenedFile> opened = OpenedFile::open(file);
    if (!opened.ok()) return unchecked(report, opened.failure().text);
    report.fileSize = opened->size();

    Sinks sinks;
    if (options.image) {
        if (const Status opening = openComparison(sinks, *options.image); !opening.ok()) {
            return unchecked(report, opening.failure().text);
        }
    }
    // A file as the target appears only when complete, so it can take the image in a checking
    // pass; standard output gets it only in a pass after the file checked and compared, since
    // nothing written there can be taken back.
    const bool toOutput = extractTo && extractTo->path == "-";
    const std::optional<ExtractTarget> fileTarget = toOutput ? std::nullopt : extractTo;
    const bool inOnePass = layoutGiven(options);
    if (inOnePass) {
        if (const Status opening = openWriter(sinks, fileTarget); !opening.ok()) return unchecked(report, opening.failure().text);
    }
    SearchRequest request{*type, opened->size(), report.tag, options.order, options.section, options.marks,
                          options.wholeValue, {}};
    if (inOnePass && sinks.any()) request.sink = sinks.function();
    // A file that one read covers is read here, once; every pass then takes the bytes held.
    std::optional<HeldBytes> held;
    if (opened->sizeHolds() && opened->size() <= hooks.heldBound.value_or(heldFileBound)) {
        Result<HeldBytes> read = HeldBytes::read(opened->input(), opened->size());
        if (!read.ok()) return unchecked(report, read.failure().text);
        held.emplace(std::move(*read));
    }
    const ByteSource source = held ? ByteSource(opened->input(), held->bytes()) : ByteSource(opened->input());
    const Result<SearchOutcome> outcome = searchLayout(source, request, hooks.slicing);
    if (!outcome.ok()) return unchecked(report, outcome.failure().text);
    if (hooks.afterSearch) hooks.afterSearch();
    if (!opened->unchanged()) return unchecked(report, changedWhileChecked);
    if (std::optional<FileReport> decided = verdictReport(report, *outcome)) {
        if (outcome->verdict == Verdict::Failed) return failedReport(std::move(*decided), *opened, source, request);
        return *decided;
    }
    return handOn(std::move(report), *opened, source, *outcome, request, sinks, extractTo, hooks);
}

int exitStatus(const std::vector<FileReport::Status>& statuses) {
    int status = 0;
    for (const FileReport::Status each : statuses) {
        if (each == ReportStatus::Unchecked) return 2;
        if (each == ReportStatus::Failed) status = 1;
    }
    return status;
}

}  // namespace lorvantele::check

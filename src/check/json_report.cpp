/*
 * Turns one file's report into a JSON object, and that object into a line of text. The status
 * decides which parts are added, and a layout is built by the same helper wherever it appears, so
 * a script finds the same keys in a fitting file, a failed one and each ambiguous candidate.
 */
#include "check/json_report.h"

#include "check/report_text.h"
#include "record/names.h"

namespace lorvantele::check {
namespace {

// The whole value of a layout that fits (a file whose image only differs from --image fits);
// of a failed file only what its tag states, since the bytes where its whole value would be are
// not known to be one.
nlohmann::json valueJson(const FoundLayout& layout, const FileReport& report) {
    // An unchecked report counts as fitting here, so ambiguous candidates show their whole values
    // too.
    const bool fits = report.status != FileReport::Status::Failed ||
                      (report.problem && report.problem->kind == Problem::Kind::ImageDiffers);
    // The value is spelled in the layout's byte order: 0x01020304 in little order gives
    // "04030201".
    if (fits) return record::hexTag(layout.wholeValue, layout.layout.records.order);
    // Null keeps the "value" key present, so a reader can tell an unknown value from a stated one.
    if (report.tag.empty()) return nullptr;
    return report.tag;
}

nlohmann::json layoutJson(const FoundLayout& layout, const FileReport& report) {
    const BuilderOptions options = builderOptions(layout);
    return {
        {"type", report.type},
        {"order", options.order == record::ByteOrder::Big ? "big" : "little"},
        {"section", options.section},
        {"sections", layout.sections},
        {"marks", options.marks},
        {"wholeValue", options.wholeValue},
        {"imageSize", layout.imageSize},
        {"value", valueJson(layout, report)},
        {"description", describeLayout(layout, report.type)},
        {"command", builderCommand(layout, report.type, report.imageName)},
    };
}

const char* statusName(const FileReport& report) {
    switch (report.status) {
        case FileReport::Status::Ok: return "ok";
        case FileReport::Status::Failed: return "failed";
        // Leaves the switch because this status has two names, told apart by the ambiguous flag
        // below.
        case FileReport::Status::Unchecked: break;
    }
    return report.ambiguous ? "ambiguous" : "error";
}

}  // namespace

nlohmann::json reportJson(const FileReport& report, const CheckOptions& options) {
    nlohmann::json json{{"file", report.file}, {"status", statusName(report)}};
    if (!report.tag.empty()) json["tag"] = report.tag;
    if (report.fileSize) json["fileSize"] = *report.fileSize;
    if (report.status == FileReport::Status::Ok) {
        // An Ok report must carry at least one layout, since front() of an empty vector is
        // undefined.
        json["layout"] = layoutJson(report.layouts.front(), report);
        if (!report.extractedTo.empty()) json["extractedTo"] = report.extractedTo;
        if (const Untagged why = untagged(report); why != Untagged::No) {
            json["untagged"] = why == Untagged::WorkingName ? "workingName" : "name";
        }
    }
    // Tested apart from the status, so the problem is told whenever the report holds one.
    if (report.problem) {
        const Problem& problem = *report.problem;
        json["problem"] = {{"message", describeProblem(problem, options.image.value_or(""))},
                           {"offset", problem.offset},
                           {"expected", problem.expected},
                           {"found", problem.found}};
        // Left out, not null, when the problem belongs to no section; section 0 is still written.
        if (problem.section) json["problem"]["section"] = *problem.section;
        if (!report.layouts.empty()) json["layout"] = layoutJson(report.layouts.front(), report);
        if (report.otherOrderFits) {
            // Names the opposite of the order in the reported layout: a big-endian layout gives
            // "little".
            json["otherOrderFits"] = report.layouts.front().layout.records.order == record::ByteOrder::Big ? "little" : "big";
        }
    }
    if (report.status == FileReport::Status::Unchecked) {
        json["reason"] = report.reason;
        if (report.ambiguous) {
            json["candidates"] = nlohmann::json::array();
            // Worked out over all candidates together, because what singles one out depends on the
            // others; entry i belongs to layout i. Sections of 0 and 4 bytes can give "-s 0 -c 1"
            // and "-s 4 -c 0 -p 0".
            const auto telling = tellingOptions(report.layouts);
            for (std::size_t i = 0; i < report.layouts.size(); ++i) {
                nlohmann::json candidate = layoutJson(report.layouts[i], report);
                candidate["tellingOptions"] = telling[i];
                json["candidates"].push_back(candidate);
            }
        }
    }
    return json;
}

// An indent of -1 puts the object on one line, and line feeds inside strings are escaped, so the
// one added at the end is the only one and readers can split on it.
std::string jsonLine(const FileReport& report, const CheckOptions& options) {
    // Names are bytes, not always UTF-8: a byte that is not becomes U+FFFD rather than ending
    // the run.
    return reportJson(report, options).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace lorvantele::check

// The checker's entry: parse the command line, check every FILE, print one line (or one JSON
// object) per FILE and pick the exit status.
//
// Exit status: 0 every FILE is OK; 1 at least one FAILED; 2 at least one could not be checked,
// or the command line is wrong (2 wins over 1).

#include <CLI/CLI.hpp>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "check/check_file.h"
#include "check/json_report.h"
#include "check/report_text.h"
#include "platform/platform.h"
#include "record/names.h"

namespace {

using namespace lorvantele;

constexpr int exitCannotTell = 2;

// CLI11 writes help, the version and its messages to streams; they go to the platform's own
// streams, like everything else the program prints.
int parseExit(const CLI::App& app, const CLI::Error& error) {
    std::ostringstream out, err;
    const int status = app.exit(error, out, err);
    platform::writeStdout(out.str());
    platform::writeStderr(err.str());
    return status == 0 ? 0 : exitCannotTell;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any file is opened: an image extracted to a file must never take the place of a
    // closed standard stream and receive the reports.
    const platform::MissingStreams missing = platform::prepareProcess();
    CLI::App app{"Checks Lorvantele upgrade files: every record, the whole value and the tag; finds the layout "
                 "that was not given and can give the image back.",
                 "lorvantele-check"};
    app.set_version_flag("--version", "lorvantele-check " LORVANTELE_VERSION);

    std::vector<std::string> files;
    std::optional<std::string> type, order, tag, image, extract;
    std::optional<std::int64_t> section;
    std::optional<int> marks, wholeValue;
    bool json = false, quiet = false;

    app.add_option("-t,--type", type, "checksum; default: from the file name (<image>.<type>[<tag>])")
        ->check(CLI::IsMember({"sum32", "crc32"}));
    app.add_option("-e,--en", order, "byte order; default: found from the file")->check(CLI::IsMember({"little", "big"}));
    app.add_option("-s,--section", section,
                   "section size as the builder reads it (0 or less: whole file; over 2^30: 2^30); default: found");
    app.add_option("-p,--addpos", marks, "records carry mark and index; default: found")->check(CLI::Range(0, 1));
    app.add_option("-c,--addcheck", wholeValue, "whole value appended; default: found")->check(CLI::Range(0, 1));
    app.add_option("--tag", tag, "the expected hex tag (8 hex digits); default: from the file name")
        ->check(CLI::Validator(
            [](std::string& value) {
                return record::normalHexTag(value).empty() ? std::string("not 8 hex digits: ") + value : std::string();
            },
            "HEX"));
    app.add_option("--image", image, "also confirm that the image inside is byte for byte this file");
    app.add_option("-x,--extract", extract,
                   "once the file checks, write the image inside to PATH (- for standard output); with several "
                   "FILEs, PATH is a folder and each image is named after its FILE without .<type>[<tag>]");
    app.add_flag("--json", json, "one JSON object per FILE per line instead of text");
    app.add_flag("-q,--quiet", quiet, "print only files that are not OK");
    app.add_option("FILE", files, "upgrade files to check")->required();

    try {
        // The platform's arguments are UTF-8 on every system; CLI11 takes them last first.
        std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
        if (extract && *extract == "-" && files.size() > 1) {
            throw CLI::ValidationError("--extract", "- takes the image of one FILE only");
        }
    } catch (const CLI::Error& error) {
        return parseExit(app, error);
    }

    check::CheckOptions options;
    options.type = type;
    if (order) options.order = *order == "big" ? record::ByteOrder::Big : record::ByteOrder::Little;
    options.section = section;
    if (marks) options.marks = *marks == 1;
    if (wholeValue) options.wholeValue = *wholeValue == 1;
    if (tag) options.tag = record::normalHexTag(*tag);
    options.image = image;
    options.extract = extract;

    // With the image on standard output, the reports go to standard error.
    const bool reportsOnError = extract && *extract == "-";
    const auto print = reportsOnError ? platform::writeStderr : platform::writeStdout;
    std::optional<Failure> lostReport;
    if (!reportsOnError && missing.output) lostReport = Failure{"write standard output: stream was closed at start"};
    std::vector<check::FileReport::Status> statuses;
    for (const std::string& file : files) {
        const check::FileReport report = check::checkFile(file, options, check::extractTarget(options, files.size(), file));
        statuses.push_back(report.status);
        if (quiet && report.status == check::FileReport::Status::Ok) continue;
        if (lostReport) continue;
        lostReport = print(json ? check::reportJson(report, options).dump() + "\n" : check::reportLine(report, options));
    }
    // A report that never arrived leaves the caller without the answer: not a success.
    if (lostReport && !reportsOnError) {
        platform::writeStderr(lostReport->text + "\n");
        return exitCannotTell;
    }
    return check::exitStatus(statuses);
}

// The checker's entry: parse the command line, check every FILE, print one line (or one JSON
// object) per FILE and pick the exit status.
//
// Exit status: 0 every FILE is OK; 1 at least one FAILED; 2 at least one could not be checked,
// or the command line is wrong (2 wins over 1).

// CLI11 includes <iostream>, and with libstdc++ every file that does so builds the eight standard
// streams and their locales at start, which costs a short run as much as its check: the checker
// prints through the platform layer, and CLI11 writes only to the streams it is handed (its
// warnings for deprecated and retired options, which this table has none of, aside). So the
// header is kept out, and the two streams CLI11's declarations name are declared as it would.
#include <istream>
#include <ostream>
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern ostream cout;
extern ostream cerr;
}  // namespace std
#endif
#include <CLI/CLI.hpp>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "check/check_file.h"
#include "check/extract_plan.h"
#include "check/json_report.h"
#include "check/report_text.h"
#include "check_main/option_spellings.h"
#include "cmdline/integer.h"
#include "platform/platform.h"
#include "record/names.h"

namespace {

using namespace lorvantele;

constexpr int exitCannotTell = 2;

// CLI11 writes help, the version and its messages to streams; they go to the platform's own
// streams, like everything else the program prints. Help or a version that never arrived is
// no more a success than a lost report.
int parseExit(const CLI::App& app, const CLI::Error& error, bool outputMissing) {
    std::ostringstream out, err;
    const int status = app.exit(error, out, err);
    Status delivered;
    if (!out.str().empty()) {
        delivered = outputMissing ? Failure{"write standard output: stream was closed at start"} : platform::writeStdout(out.str());
    }
    // Standard error is the last resort: nothing is left to report its loss to.
    static_cast<void>(platform::writeStderr(err.str()));
    if (!delivered.ok()) {
        static_cast<void>(platform::writeStderr(delivered.failure().text + "\n"));
        return exitCannotTell;
    }
    return status == 0 ? 0 : exitCannotTell;
}

// The builder reads its integers in decimal only, with any leading zeros; so does the checker.
const CLI::Validator builderInteger(
    [](std::string& value) {
        return cmdline::parseInteger(value) ? std::string() : "not a decimal integer: " + value;
    },
    "INTEGER");

// What the command line holds, as CLI11 reads it.
struct CommandLine {
    std::vector<std::string> files;
    std::optional<std::string> type, order, tag, image, extract, section, marks, wholeValue;
    bool json = false, quiet = false;
};

void addOptions(CLI::App& app, CommandLine& line) {
    // A FILE named from the root (/fw/x.bin.crc32[...]) is a FILE on every platform.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "lorvantele-check " LORVANTELE_VERSION);
    app.add_option("-t,--type", line.type, "checksum; default: from the file name (<image>.<type>[<tag>])")
        ->check(CLI::IsMember({"sum32", "crc32"}));
    app.add_option("-e,--en", line.order, "byte order; default: found from the file")
        ->check(CLI::IsMember({"little", "big"}));
    app.add_option("-s,--section", line.section,
                   "section size as the builder reads it (0 or less: whole file; over 2^30: 2^30); default: found")
        ->check(builderInteger);
    app.add_option("-p,--addpos", line.marks,
                   "records carry mark and index (1: yes, any other integer: no); default: found")
        ->check(builderInteger);
    app.add_option("-c,--addcheck", line.wholeValue,
                   "whole value appended (1: yes, any other integer: no); default: found")
        ->check(builderInteger);
    app.add_option("--tag", line.tag, "the expected hex tag (8 hex digits); default: from the file name")
        ->check(CLI::Validator(
            [](std::string& value) {
                return record::normalHexTag(value).empty() ? std::string("not 8 hex digits: ") + value : std::string();
            },
            "HEX"));
    app.add_option("--image", line.image, "also confirm that the image inside is byte for byte this file");
    app.add_option("-x,--extract", line.extract,
                   "once the file checks, write the image inside to PATH (- for standard output); with several "
                   "FILEs, PATH is a folder and each image is named after its FILE without .<type>[<tag>]");
    app.add_flag("--json", line.json, "one JSON object per FILE per line instead of text");
    app.add_flag("-q,--quiet", line.quiet, "print only files that are not OK");
    app.add_option("FILE", line.files, "upgrade files to check")->required();
}

// The builder's spellings rewritten for CLI11, then parsed; throws CLI11's errors.
void parse(CLI::App& app, const CommandLine& line, int argc, char** argv) {
    // The platform's arguments are UTF-8 on every system; CLI11 takes them last first.
    Result<std::vector<std::string>> spelled = check::builderSpellings(platform::commandLineArguments(argc, argv));
    if (!spelled.ok()) throw CLI::ValidationError(spelled.failure().text);
    std::reverse(spelled->begin(), spelled->end());
    app.parse(*spelled);
    if (line.extract && *line.extract == "-" && line.files.size() > 1) {
        throw CLI::ValidationError("--extract", "- takes the image of one FILE only");
    }
}

check::CheckOptions checkOptions(const CommandLine& line) {
    check::CheckOptions options;
    options.type = line.type;
    if (line.order) options.order = *line.order == "big" ? record::ByteOrder::Big : record::ByteOrder::Little;
    // As the builder reads them: -c and -p are on at exactly 1 and off at any other integer.
    if (line.section) options.section = cmdline::parseInteger(*line.section);
    if (line.marks) options.marks = cmdline::parseInteger(*line.marks) == 1;
    if (line.wholeValue) options.wholeValue = cmdline::parseInteger(*line.wholeValue) == 1;
    if (line.tag) options.tag = record::normalHexTag(*line.tag);
    options.image = line.image;
    options.extract = line.extract;
    return options;
}

// Checks every FILE in turn and prints its report; the exit status.
int checkAll(const CommandLine& line, const check::CheckOptions& options, const check::ExtractPlan& plan,
             bool outputMissing) {
    // With the image on standard output, the reports go to standard error.
    const bool reportsOnError = line.extract && *line.extract == "-";
    const auto print = reportsOnError ? platform::writeStderr : platform::writeStdout;
    Status delivered;
    if (!reportsOnError && outputMissing) delivered = Failure{"write standard output: stream was closed at start"};
    std::vector<check::FileReport::Status> statuses;
    for (std::size_t i = 0; i < line.files.size(); ++i) {
        const check::FileReport report = check::checkFile(line.files[i], options, plan.targets[i]);
        statuses.push_back(report.status);
        if (line.quiet && report.status == check::FileReport::Status::Ok) continue;
        if (!delivered.ok()) continue;
        delivered = print(line.json ? check::jsonLine(report, options) : check::reportLine(report, options));
    }
    // A report that never arrived leaves the caller without the answer: not a success.
    if (!delivered.ok() && !reportsOnError) {
        static_cast<void>(platform::writeStderr(delivered.failure().text + "\n"));
        return exitCannotTell;
    }
    return check::exitStatus(statuses);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any file is opened: an image extracted to a file must never take the place of a
    // closed standard stream and receive the reports.
    const platform::MissingStreams missing = platform::prepareProcess();
    CLI::App app{"Checks Lorvantele upgrade files: every record, the whole value and the tag; finds the layout "
                 "that was not given and can give the image back.",
                 "lorvantele-check"};
    CommandLine line;
    addOptions(app, line);
    try {
        parse(app, line, argc, argv);
    } catch (const CLI::Error& error) {
        return parseExit(app, error, missing.output);
    }
    const check::CheckOptions options = checkOptions(line);
    // The null device in place of a closed standard output would swallow the image unseen.
    if (line.extract && *line.extract == "-" && missing.output) {
        static_cast<void>(platform::writeStderr("--extract: standard output was closed at start\n"));
        return exitCannotTell;
    }
    // Every target is settled before any FILE is checked, so a clash writes nothing at all.
    const Result<check::ExtractPlan> plan = check::planExtraction(line.extract, line.files, line.image);
    if (!plan.ok()) {
        static_cast<void>(platform::writeStderr("--extract: " + plan.failure().text + "\n"));
        return exitCannotTell;
    }
    // A write past a file-size limit fails and is reported, instead of ending the run.
    platform::reportFileSizeLimit();
    return checkAll(line, options, *plan, missing.output);
}

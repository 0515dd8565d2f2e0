// The checker's entry: parse the command line, check every FILE, print one line (or one JSON
// object) per FILE and pick the exit status.
//
// Exit status: 0 every FILE is OK; 1 at least one FAILED; 2 at least one could not be checked,
// or the command line is wrong (2 wins over 1).

#include <optional>
#include <string>
#include <vector>

#include "check/check_file.h"
#include "check/extract_plan.h"
#include "check/json_report.h"
#include "check/report_text.h"
#include "check_main/cli_reading.h"
#include "check_main/command_line.h"
#include "check_main/option_spellings.h"
#include "cmdline/integer.h"
#include "platform/platform.h"
#include "record/names.h"

namespace {

using namespace lorvantele;
using check::CommandLine;

constexpr int exitCannotTell = 2;

// CLI11's help, version and messages go to the platform's own streams, like everything else
// the program prints. Help or a version that never arrived is no more a success than a lost
// report.
int parseExit(const check::CliReading& refused, bool outputMissing) {
    Status delivered;
    if (!refused.out.empty()) {
        delivered = outputMissing ? Failure{"write standard output: stream was closed at start"} : platform::writeStdout(refused.out);
    }
    // Standard error is the last resort: nothing is left to report its loss to.
    static_cast<void>(platform::writeStderr(refused.err));
    if (!delivered.ok()) {
        static_cast<void>(platform::writeStderr(delivered.failure().text + "\n"));
        return exitCannotTell;
    }
    return refused.status == 0 ? 0 : exitCannotTell;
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
    // The platform's arguments are UTF-8 on every system. The common command lines are read
    // without building CLI11's option table, which costs a short run more than its check; CLI11
    // reads every other one, and alone prints help, the version and every refusal.
    const Result<std::vector<std::string>> spelled =
        check::builderSpellings(platform::commandLineArguments(argc, argv));
    std::optional<CommandLine> read = spelled.ok() ? check::readCommonForms(*spelled) : std::nullopt;
    if (!read) {
        check::CliReading byCli = check::readWithCli(spelled);
        if (!byCli.line) return parseExit(byCli, missing.output);
        read = std::move(byCli.line);
    }
    const CommandLine& line = *read;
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

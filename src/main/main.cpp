// The entry: parse the command line, run the builder, and turn the outcome into what the user
// sees and the exit status.
//
// Exit status: 0 the upgrade file is complete under its final name, or help was shown;
// 1 the run went on and reported a problem, or standard output lost a message; 2 a parse
// failure, or an abort on a file that could not be opened, read or written.

#include <optional>

#include "cmdline/parser.h"
#include "cmdline/usage.h"
#include "main/option_table.h"
#include "platform/platform.h"
#include "upgrade/builder.h"

namespace {

constexpr int exitComplete = 0;
constexpr int exitReported = 1;
constexpr int exitFailed = 2;

const std::string& text(const lorvantele::cmdline::ParsedValues& parsed, std::size_t row) {
    return std::get<std::string>(*parsed.values[row]);
}

std::int64_t integer(const lorvantele::cmdline::ParsedValues& parsed, std::size_t row) {
    return std::get<std::int64_t>(*parsed.values[row]);
}

// Standard output as the run sees it: the first message that could not be delivered is kept,
// and nothing more is tried after it. A stream the process started without loses every message.
class CheckedOutput {
public:
    explicit CheckedOutput(bool missing) {
        if (missing) delivered_ = lorvantele::Failure{"write standard output: stream was closed at start"};
    }
    void write(std::string_view text) {
        if (delivered_.ok()) delivered_ = lorvantele::platform::writeStdout(text);
    }
    /// The status to exit with once everything is written: a lost message turns a success into
    /// 1, and says so on standard error.
    int finish(int status) const {
        if (delivered_.ok()) return status;
        // Nowhere is left to report a lost message to.
        static_cast<void>(lorvantele::platform::writeStderr(delivered_.failure().text + "\n"));
        return status == exitFailed ? exitFailed : exitReported;
    }

private:
    lorvantele::Status delivered_;
};

int run(int argc, char** argv, CheckedOutput& out) {
    using namespace lorvantele;
    namespace platform = lorvantele::platform;

    const cmdline::OptionTable table = optionTable();
    const cmdline::ParseResult result =
        cmdline::parseArguments(table, platform::commandLineArguments(argc, argv));

    if (std::holds_alternative<cmdline::HelpRequest>(result)) {
        out.write(cmdline::usageText(programName, programDescription, table, std::nullopt) + "\n");
        return exitComplete;
    }
    if (const auto* failure = std::get_if<cmdline::ParseFailure>(&result)) {
        out.write(cmdline::usageText(programName, programDescription, table, failure->message));
        return exitFailed;
    }

    const auto& parsed = std::get<cmdline::ParsedValues>(result);
    const upgrade::Console console{[&](std::string_view text) { out.write(text); },
                                   [](std::string_view text) {
                                       // Standard error is the last resort: a lost note changes nothing.
                                       static_cast<void>(platform::writeStderr(text));
                                   }};
    const Result<upgrade::BuildStatus> outcome = upgrade::ReadBinFile(
        text(parsed, NameRow), text(parsed, TypeRow), text(parsed, EnRow), integer(parsed, SectionRow),
        integer(parsed, AddcheckRow), integer(parsed, AddposRow), console);

    if (!outcome.ok()) {
        static_cast<void>(platform::writeStderr(outcome.failure().text + "\n"));
        return exitFailed;
    }
    return *outcome == upgrade::BuildStatus::Complete ? exitComplete : exitReported;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened, so that no file can take the place of a closed stream.
    const lorvantele::platform::MissingStreams missing = lorvantele::platform::prepareProcess();
    CheckedOutput out(missing.output);
    const int status = run(argc, argv, out);
    return out.finish(status);
}

// The entry: parse the command line, run the builder, and turn the outcome into what the user
// sees and the exit status.
//
// Exit status: 0 the upgrade file is complete under its final name, or help was shown;
// 1 the run went on and reported a problem; 2 a parse failure, or an abort on a file that could
// not be opened, read or written.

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

}  // namespace

int main(int argc, char** argv) {
    using namespace lorvantele;
    namespace platform = lorvantele::platform;

    const cmdline::OptionTable table = optionTable();
    const cmdline::ParseResult result =
        cmdline::parseArguments(table, platform::commandLineArguments(argc, argv));

    if (std::holds_alternative<cmdline::HelpRequest>(result)) {
        platform::writeStdout(cmdline::usageText(programName, programDescription, table, std::nullopt) + "\n");
        return exitComplete;
    }
    if (const auto* failure = std::get_if<cmdline::ParseFailure>(&result)) {
        platform::writeStdout(cmdline::usageText(programName, programDescription, table, failure->message));
        return exitFailed;
    }

    const auto& parsed = std::get<cmdline::ParsedValues>(result);
    const upgrade::Console console{platform::writeStdout, platform::writeStderr};
    const upgrade::BuildOutcome outcome = upgrade::ReadBinFile(
        text(parsed, NameRow), text(parsed, TypeRow), text(parsed, EnRow), integer(parsed, SectionRow),
        integer(parsed, AddcheckRow), integer(parsed, AddposRow), console);

    switch (outcome.status) {
        case upgrade::BuildStatus::Complete: return exitComplete;
        case upgrade::BuildStatus::Reported: return exitReported;
        case upgrade::BuildStatus::Aborted: break;
    }
    platform::writeStderr(outcome.failure->text + "\n");
    return exitFailed;
}

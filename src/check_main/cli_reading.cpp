#include "check_main/cli_reading.h"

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
#include <sstream>

#include "cmdline/integer.h"
#include "record/names.h"

namespace lorvantele::check {
namespace {

// The builder reads its integers in decimal only, with any leading zeros; so does the checker.
CLI::Validator builderInteger() {
    return CLI::Validator(
        [](std::string& value) {
            return cmdline::parseInteger(value) ? std::string() : "not a decimal integer: " + value;
        },
        "INTEGER");
}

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
        ->check(builderInteger());
    app.add_option("-p,--addpos", line.marks,
                   "records carry mark and index (1: yes, any other integer: no); default: found")
        ->check(builderInteger());
    app.add_option("-c,--addcheck", line.wholeValue,
                   "whole value appended (1: yes, any other integer: no); default: found")
        ->check(builderInteger());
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
void parse(CLI::App& app, const CommandLine& line, const Result<std::vector<std::string>>& spelled) {
    if (!spelled.ok()) throw CLI::ValidationError(spelled.failure().text);
    // CLI11 takes the arguments last first.
    std::vector<std::string> arguments(spelled->rbegin(), spelled->rend());
    app.parse(arguments);
    if (line.extract && *line.extract == "-" && line.files.size() > 1) {
        throw CLI::ValidationError("--extract", "- takes the image of one FILE only");
    }
}

}  // namespace

CliReading readWithCli(const Result<std::vector<std::string>>& spelled) {
    CLI::App app{"Checks Lorvantele upgrade files: every record, the whole value and the tag; finds the layout "
                 "that was not given and can give the image back.",
                 "lorvantele-check"};
    CommandLine line;
    addOptions(app, line);
    try {
        parse(app, line, spelled);
    } catch (const CLI::Error& error) {
        // CLI11 writes help, the version and its messages to the streams it is handed.
        std::ostringstream out, err;
        CliReading refused;
        refused.status = app.exit(error, out, err);
        refused.out = out.str();
        refused.err = err.str();
        return refused;
    }
    return CliReading{std::move(line), 0, {}, {}};
}

}  // namespace lorvantele::check

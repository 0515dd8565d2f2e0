/*
 * Builds the text a user reads about each checked upgrade file, from a report whose checking is
 * already done. reportLine picks the wording by status and joins the pieces: describeLayout and
 * builderCommand for a file that is OK, describeProblem for one that failed, tellingOptions where
 * several layouts fit. The joined line then goes through escapedLine once, and its line feed is
 * added last. No state is kept between calls; each function works from its arguments alone.
 */
#include "check/report_text.h"

#include <algorithm>
#include <string_view>

#include "check/batch_word.h"
#include "record/names.h"

namespace lorvantele::check {
namespace {

using record::ByteOrder;
using Kind = Problem::Kind;

// Only a count of 1 stays singular, so 0 gives "0 sections"; the word must be one that takes a
// plain "s".
std::string plural(std::uint64_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// describeProblem words ImageDiffers itself, and uses the texts for CutShort and ExtraBytes only
// when the problem has no byte count.
const char* problemName(Kind kind) {
    switch (kind) {
        case Kind::WrongMark: return "wrong mark";
        case Kind::WrongIndex: return "wrong index";
        case Kind::WrongCheckValue: return "wrong check value";
        case Kind::WrongWholeValue: return "wrong whole value";
        case Kind::WrongTag: return "the tag does not match the whole value";
        case Kind::CutShort: return "file cut short";
        case Kind::ExtraBytes: return "bytes after the end";
        case Kind::ImageDiffers: return "the image differs";
        case Kind::NoLayout: return "no layout fits";
    }
    return "";
}

// Each builder option as the command line spells it, in the builder's order.
struct OptionWords {
    // marks stays empty for a layout without sections, where there are no records to carry them;
    // tellingOptions then leaves the option out.
    std::string order, section, wholeValue, marks;
};

OptionWords optionWords(const FoundLayout& layout) {
    const BuilderOptions options = builderOptions(layout);
    // Every value is spelled out, even one builderCommand would omit: a little-endian layout of
    // 1024-byte sections with marks and whole value gives "-e little", "-s 1024", "-c 1", "-p 1".
    return OptionWords{options.order == ByteOrder::Big ? "-e big" : "-e little", "-s " + std::to_string(options.section),
                       options.wholeValue ? "-c 1" : "-c 0", options.section > 0 ? (options.marks ? "-p 1" : "-p 0") : ""};
}

// The characters a POSIX shell takes as they are in a word, wherever they stand.
bool plainInShell(char c) {
    // Brackets are not in the set because a shell reads them as a pattern, so a name with a [tag]
    // gets quoted. Bytes past ASCII are quoted too.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./+:,@%").find(c) != std::string_view::npos;
}

// A word of the command as a user of this platform pastes it: into a batch file on Windows
// (cmd.exe typed at its prompt keeps "%%" as it is), into a POSIX shell elsewhere.
std::string commandWord(const std::string& text) {
#ifdef _WIN32
    return batchWord(text);
#else
    return shellWord(text);
#endif
}

}  // namespace

std::string shellWord(const std::string& text) {
    // all_of is true for an empty range, so the empty word needs its own test: unquoted it would
    // vanish from the command, while '' remains an argument.
    if (!text.empty() && std::all_of(text.begin(), text.end(), plainInShell)) return text;
    std::string quoted = "'";
    // A quote as '"'"' needs no backslash, which would make the report line an escaped one.
    for (const char c : text) quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    return quoted + "'";
}

// On Windows a backslash separates folders and no name holds a line feed: neither is escaped.
// Control characters and DEL are escaped everywhere, so that no name can move the cursor or
// rewrite the terminal's line.
#ifdef _WIN32
constexpr bool escapeBackslashAndLineFeed = false;
#else
constexpr bool escapeBackslashAndLineFeed = true;
#endif

namespace {

bool control(char c) {
    // Where char is signed, a UTF-8 byte such as 0xE5 is negative and would pass the test below
    // 0x20; the cast keeps such letters out of the controls.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool escaped(char c) {
    // Decided before control(), which would count a line feed as a control character on every
    // platform.
    if (c == '\\' || c == '\n') return escapeBackslashAndLineFeed;
    return control(c);
}

// Backslash and line feed are rewritten here whatever the platform, so the caller must ask
// escaped() first, as escapedLine does.
std::string escapedCharacter(char c) {
    switch (c) {
        case '\\': return "\\\\";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    if (!escaped(c)) return std::string(1, c);
    constexpr std::string_view digits = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    // High half first, two digits for every byte: 0x1B gives "\x1b" and 0x07 gives "\x07".
    return std::string("\\x") + digits[byte >> 4] + digits[byte & 0xF];
}

}  // namespace

std::string escapedLine(const std::string& line) {
    if (std::none_of(line.begin(), line.end(), escaped)) return line;
    // The leading backslash tells a reader to undo the escapes. Where backslashes are escaped, a
    // line returned unchanged holds none, so the two forms cannot be confused.
    std::string text = "\\";
    for (const char c : line) text += escaped(c) ? escapedCharacter(c) : std::string(1, c);
    return text;
}

std::string describeLayout(const FoundLayout& found, const std::string& type) {
    const auto& records = found.layout.records;
    std::string text = type + (records.order == ByteOrder::Big ? ", big-endian, " : ", little-endian, ");
    if (records.sectionSize == 0) {
        text += "whole file";
    } else {
        // The size comes from builderOptions, as in builderCommand, so the description and the
        // command on one report line show the same number.
        const std::int64_t section = builderOptions(found).section;
        text += plural(found.sections, "section") + " of " + std::to_string(section) + " bytes";
        text += records.sectionMarks ? " with mark and index" : " without mark and index";
    }
    text += found.layout.wholeValue ? ", whole value appended" : ", no whole value";
    return text + "; image " + std::to_string(found.imageSize) + " bytes";
}

// An option appears only where the layout departs from what the builder does without it: crc32,
// little-endian, 1024-byte sections with marks and whole value gives "lorvantele -n fw.bin -t
// crc32 -s 1024".
std::string builderCommand(const FoundLayout& found, const std::string& type, const std::string& imageName) {
    const BuilderOptions options = builderOptions(found);
    // The builder reads a value that begins with "-" as an option of its own: "./" keeps the
    // name a name, and one that does not begin so needs none.
    std::string command = "lorvantele -n " + commandWord(imageName.starts_with("-") ? "./" + imageName : imageName);
    if (type != "sum32") command += " -t " + type;
    if (options.order == ByteOrder::Big) command += " -e big";
    if (options.section > 0) command += " -s " + std::to_string(options.section);
    if (!options.wholeValue) command += " -c 0";
    if (options.section > 0 && !options.marks) command += " -p 0";
    return command;
}

// Each candidate's section size, marks and whole value fix where its image lies, so giving
// them leaves that one image; the byte order only where the candidates differ in it.
std::vector<std::string> tellingOptions(const std::vector<FoundLayout>& candidates) {
    std::vector<OptionWords> words;
    for (const FoundLayout& candidate : candidates) words.push_back(optionWords(candidate));
    // Comparing with the first is enough, since if any two orders differ, one of them differs from
    // the first. With no candidates the lambda never runs, so front() is not reached.
    const bool ordersDiffer = std::any_of(words.begin(), words.end(),
                                          [&](const OptionWords& w) { return w.order != words.front().order; });
    std::vector<std::string> telling;
    // Results keep the candidates' order. Little-endian layouts of 512 and 1024 bytes, both with
    // marks and whole value, give "-s 512 -c 1 -p 1" and "-s 1024 -c 1 -p 1"; if one were
    // big-endian, both would begin with their "-e".
    for (const OptionWords& w : words) {
        std::string text = ordersDiffer ? w.order + " " : "";
        text += w.section + " " + w.wholeValue;
        if (!w.marks.empty()) text += " " + w.marks;
        telling.push_back(text);
    }
    return telling;
}

std::string describeProblem(const Problem& problem, const std::string& imagePath) {
    if (problem.kind == Kind::NoLayout) return problemName(problem.kind);
    // Handled apart because this offset counts within the image, not the file. An empty value
    // means that side has no byte there, so it reads "its end".
    if (problem.kind == Kind::ImageDiffers) {
        return "the image differs from " + imagePath + " at byte " + std::to_string(problem.offset) + ", expected " +
               (problem.expected.empty() ? "its end" : problem.expected) + ", found " +
               (problem.found.empty() ? "its end" : problem.found);
    }
    std::string text;
    if (problem.section) text = "section " + std::to_string(*problem.section) + " ";
    // A tag comes from the file name or --tag, not from a place in the file, so its mismatch has
    // no offset to show.
    if (problem.kind != Kind::WrongTag) text += "at offset " + std::to_string(problem.offset) + ": ";
    if (problem.byteCount && problem.kind == Kind::CutShort) {
        text += "file cut short by " + plural(*problem.byteCount, "byte");
        // Returns before the expected and found values: 4 missing bytes at offset 3072 read "at
        // offset 3072: file cut short by 4 bytes: the whole value is missing".
        if (problem.wholeValueMissing) return text + ": the whole value is missing";
    } else if (problem.byteCount && problem.kind == Kind::ExtraBytes) {
        text += plural(*problem.byteCount, "byte") + " after the end";
    } else {
        text += problemName(problem.kind);
    }
    return text + ", expected " + problem.expected + ", found " + problem.found;
}

std::string otherOrderNote(const FoundLayout& layout) {
    // The layout passed in has the order that was given, so the note names the opposite one.
    const bool big = layout.layout.records.order == ByteOrder::Big;
    return std::string("the file fits this layout in ") + (big ? "little" : "big") + "-endian order: give " +
           (big ? "-e little" : "-e big");
}

Untagged untagged(const FileReport& report) {
    if (!report.tag.empty()) return Untagged::No;
    const record::UpgradeName name = record::parseUpgradeName(report.file);
    // The type must not be empty, or a name without a type would equal a report without one and
    // count as a working name. A name of type crc32 with no tag, checked as sum32, is plain Name.
    return name.tag.empty() && !report.type.empty() && name.type == report.type ? Untagged::WorkingName : Untagged::Name;
}

std::string untaggedNote(Untagged why) {
    if (why == Untagged::No) return {};
    std::string note = "no [tag] in the name: the whole value could not be held against one";
    if (why == Untagged::WorkingName) {
        note += "; the name is the builder's working name NAME.TYPE, which a run that failed or did not finish leaves";
    }
    return note;
}

std::string reportLine(const FileReport& report, const CheckOptions& options) {
    std::string line = report.file + ": ";
    switch (report.status) {
        case FileReport::Status::Ok: {
            // An Ok report must hold at least one layout; the first is the one described.
            const FoundLayout& layout = report.layouts.front();
            line += "OK " + describeLayout(layout, report.type) + "; made by " +
                    builderCommand(layout, report.type, report.imageName);
            if (const std::string note = untaggedNote(untagged(report)); !note.empty()) line += "; " + note;
            // "-" stands for standard output, so there is no path to name.
            if (!report.extractedTo.empty() && report.extractedTo != "-") line += "; image written to " + report.extractedTo;
            break;
        }
        case FileReport::Status::Failed:
            // A Failed report must have its problem set. The image path is used only for
            // ImageDiffers, so an empty one does no harm to other kinds.
            line += "FAILED " + describeProblem(*report.problem, options.image.value_or(""));
            if (!report.layouts.empty()) line += " (" + describeLayout(report.layouts.front(), report.type) + ")";
            // Needs a layout in the report as well, since the note is worked out from the first.
            if (report.otherOrderFits) line += "; " + otherOrderNote(report.layouts.front());
            break;
        case FileReport::Status::Unchecked:
            if (!report.ambiguous) {
                line += "ERROR " + report.reason;
                break;
            }
            line += "AMBIGUOUS layouts that give different images fit, among them: ";
            for (std::size_t i = 0; i < report.layouts.size(); ++i) {
                line += (i == 0 ? "" : " | ") + describeLayout(report.layouts[i], report.type);
            }
            line += "; tell them apart with one of:";
            for (const std::string& options : tellingOptions(report.layouts)) line += " [" + options + "]";
            break;
    }
    // Escaping the joined line covers names, paths and reasons alike; the line feed comes after
    // it, or it would be escaped too.
    return escapedLine(line) + "\n";
}

}  // namespace lorvantele::check

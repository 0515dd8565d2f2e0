#pragma once

#include <string>

#include "check/check_file.h"

namespace lorvantele::check {

/// The layout in words: "crc32, little-endian, 3 sections of 1024 bytes with mark and index,
/// whole value appended; image 3048 bytes".
std::string describeLayout(const FoundLayout& layout, const std::string& type);

/// The shortest builder command that makes a file in this layout, its name quoted for a POSIX
/// shell, or on Windows for a batch file (batch_word.h).
std::string builderCommand(const FoundLayout& layout, const std::string& type, const std::string& imageName);

/// The builder options of each candidate that differ between them: what tells them apart.
std::vector<std::string> tellingOptions(const std::vector<FoundLayout>& candidates);

/// What went wrong and where: "section 1 at offset 1032: wrong check value, expected …, found …".
std::string describeProblem(const Problem& problem, const std::string& imagePath);

/// `text` as one word of a POSIX shell: as it is when that is safe, else in single quotes.
std::string shellWord(const std::string& text);

/// A report line without its line feed, written so that it stays one line and moves no cursor:
/// when it holds a line feed, a backslash, another control character or DEL, it starts with a
/// backslash and they are written "\n", "\\", "\r", "\t" or "\x1b" and the like. On Windows
/// backslash and line feed are left as they are.
std::string escapedLine(const std::string& line);

/// What a FAILED line says when the layout fits in the other byte order than the one given.
std::string otherOrderNote(const FoundLayout& layout);

/// Why a whole value checked against no tag: the name carries none, and may have the builder's
/// working form NAME.TYPE, which a run that failed or did not finish leaves behind.
enum class Untagged { No, Name, WorkingName };
Untagged untagged(const FileReport& report);
/// What the report line says of it: empty for No.
std::string untaggedNote(Untagged why);

/// The one line for this FILE, ending in a line feed.
std::string reportLine(const FileReport& report, const CheckOptions& options);

}  // namespace lorvantele::check

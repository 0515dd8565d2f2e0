/*
 * Builds the text shown for a help request or a failed parse, as one string that grows from top to
 * bottom. The wrapping step keeps no position of its own: it measures the string's last line on
 * every call, so what was appended before decides where the next piece lands. Option forms and
 * help lines are put together first and then go through that step.
 */
#include "cmdline/usage.h"

#include <algorithm>

#include "cmdline/texts.h"

namespace lorvantele::cmdline {
namespace {

constexpr std::size_t lineWidth = 80;

std::string valueText(const OptionValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::to_string(std::get<std::int64_t>(value));
}

}  // namespace

void wrapAppend(std::string& text, std::string_view piece, std::size_t indent, bool splitting) {
    // The line starts after the last line feed, or at 0 without one, so a message line put first
    // does not count against the usage line.
    const std::size_t lineStart = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    const std::size_t lastLine = text.size() - lineStart;
    if (lastLine + 1 + piece.size() < lineWidth) {
        text += ' ';
        text += piece;
        return;
    }
    // min keeps the unsigned subtraction from wrapping round when the line is already over 80
    // bytes; the result 0 then fails the test.
    if (splitting && lineWidth / 10 < lineWidth - std::min(lastLine, lineWidth)) {
        // Every single space splits, so two in a row give an empty word.
        for (std::size_t start = 0;;) {
            const std::size_t space = piece.find(' ', start);
            // Passing false stops the recursion at one level. At the last word space is npos, and
            // substr cuts the oversized count to what is left.
            wrapAppend(text, piece.substr(start, space - start), indent, false);
            if (space == std::string_view::npos) break;
            start = space + 1;
        }
        return;
    }
    text += '\n';
    text.append(indent, ' ');
    text += ' ';
    text += piece;
}

std::string usageForm(const Option& option) {
    std::string form = displayName(option);
    if (option.kind == OptionKind::String) form += texts::stringPlaceholder;
    if (option.kind == OptionKind::Integer) form += texts::integerPlaceholder;
    return option.required ? form : "[" + form + "]";
}

std::string helpLine(const Option& option) {
    std::string line(option.help);
    if (!option.required && option.defaultValue) line += std::string(texts::defaultValue) + valueText(*option.defaultValue);
    return line;
}

std::string usageText(std::string_view programName, std::string_view description,
                      OptionTable table, std::optional<std::string_view> message) {
    std::string text;
    if (message) {
        text += *message;
        text += '\n';
    }
    text += texts::usage;
    const std::size_t usageIndent = texts::usage.size() + 1 + programName.size();
    wrapAppend(text, programName, usageIndent, true);
    for (const Option& option : table) wrapAppend(text, usageForm(option), usageIndent, true);

    text += "\n\n";
    text.append(usageIndent, ' ');
    wrapAppend(text, description, usageIndent, true);
    text += "\n\n";

    text += texts::arguments;
    text += "\n\n";
    std::size_t longest = 0;
    for (const Option& option : table) longest = std::max(longest, option.longName.size());
    // A row takes 8 bytes around its long name (3 + 1 + 4); the ninth leaves a space after the
    // longest one: 8 + 9 = 17 for addcheck.
    const std::size_t column = longest + 9;
    for (const Option& option : table) {
        const std::size_t lineStart = text.size();
        text += "  -";
        text += option.shortName;
        text += "  --";
        text += option.longName;
        if (text.size() - lineStart < column) text.append(column - (text.size() - lineStart), ' ');
        // An option without help shows no default either.
        if (!option.help.empty()) wrapAppend(text, helpLine(option), column, true);
        text += '\n';
    }
    text += '\n';
    return text;
}

}  // namespace lorvantele::cmdline

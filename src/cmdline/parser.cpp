#include "cmdline/parser.h"

#include <algorithm>

#include "cmdline/integer.h"
#include "cmdline/texts.h"

namespace lorvantele::cmdline {
namespace {

std::string formatMessage(std::string_view format, const Option& option) {
    std::string message(format);
    message.replace(message.find("%s"), 2, displayName(option));
    return message;
}

ParseFailure notEnoughArguments(const Option& option) {
    return {formatMessage(texts::notEnoughArguments, option)};
}

ParseFailure presentTwice(const Option& option) {
    return {formatMessage(texts::presentTwice, option)};
}

bool isSingleDash(std::string_view text) {
    return text.size() >= 2 && text[0] == '-' && text[1] != '-';
}

bool isLongForm(const Option& option, std::string_view text) {
    return text.size() == option.longName.size() + 2 && text.starts_with("--") &&
           text.substr(2) == option.longName;
}

bool isExactForm(const Option& option, std::string_view text) {
    return isLongForm(option, text) ||
           (text.size() == 2 && text[0] == '-' && text[1] == option.shortName);
}

// How many times `text` names the option as a flag: "--long" once, a single-dash token once
// for every short name it holds.
std::size_t flagDesignations(const Option& option, std::string_view text) {
    if (isLongForm(option, text)) return 1;
    if (!isSingleDash(text)) return 0;
    return static_cast<std::size_t>(std::count(text.begin() + 1, text.end(), option.shortName));
}

// Whether `text` names an option that takes a value: "--long", or a single-dash token that
// ends in the short name and holds it once. Holding it more than once is a failure whoever the
// token was meant for.
std::variant<bool, ParseFailure> designatesValueOption(const Option& option, std::string_view text) {
    if (isLongForm(option, text)) return true;
    if (!isSingleDash(text)) return false;
    const std::size_t count = flagDesignations(option, text);
    if (count > 1) return ParseFailure{formatMessage(texts::parameterMustFollow, option)};
    return count == 1 && text.back() == option.shortName;
}

std::variant<OptionValue, ParseFailure> convert(const Option& option, const std::string& text) {
    if (option.kind != OptionKind::Integer) return OptionValue{text};
    if (const auto number = parseInteger(text)) return OptionValue{*number};
    std::string message = formatMessage(texts::badInteger, option);
    message.replace(message.rfind("%s"), 2, text);
    return ParseFailure{std::move(message)};
}

// What one option's scan of the tokens came to.
struct ScanEnd {};
using ScanResult = std::variant<ScanEnd, HelpRequest, ParseFailure>;

// Tests a token (or key) against an option that is a flag: the help option always, a value
// option once it took its value in the "=" form.
std::optional<ScanResult> testAsFlag(const Option& option, std::string_view text,
                                     std::optional<std::string_view> valueAfterEquals) {
    const std::size_t count = flagDesignations(option, text);
    if (count == 0) return std::nullopt;
    // Nothing after the "=" is tested before a second designation, as for a first one.
    if (valueAfterEquals && valueAfterEquals->empty()) return ScanResult{notEnoughArguments(option)};
    if (option.kind != OptionKind::Help || count > 1) return ScanResult{presentTwice(option)};
    return ScanResult{HelpRequest{}};
}

ScanResult scanOption(const Option& option, std::vector<std::string>& tokens,
                      std::optional<OptionValue>& value) {
    bool testedAsFlag = option.kind == OptionKind::Help;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string token = tokens[i];
        if (token.empty()) continue;
        const std::size_t equals = token.rfind('=');
        const bool hasEquals = equals != std::string::npos;
        const std::string_view key = hasEquals ? std::string_view(token).substr(0, equals) : "";
        const std::string afterEquals = hasEquals ? token.substr(equals + 1) : "";

        if (testedAsFlag) {
            if (hasEquals) {
                if (auto end = testAsFlag(option, key, afterEquals)) return *end;
            }
            if (auto end = testAsFlag(option, token, std::nullopt)) return *end;
            continue;
        }

        if (hasEquals) {
            const auto test = designatesValueOption(option, key);
            if (const auto* failure = std::get_if<ParseFailure>(&test)) return *failure;
            if (std::get<bool>(test)) {
                if (afterEquals.empty()) return notEnoughArguments(option);
                if (value) return presentTwice(option);
                auto converted = convert(option, afterEquals);
                if (const auto* failure = std::get_if<ParseFailure>(&converted)) return *failure;
                value = std::get<OptionValue>(std::move(converted));
                tokens[i].clear();
                testedAsFlag = true;
                continue;
            }
        }

        const auto test = designatesValueOption(option, token);
        if (const auto* failure = std::get_if<ParseFailure>(&test)) return *failure;
        if (!std::get<bool>(test)) continue;
        if (i + 1 >= tokens.size()) return notEnoughArguments(option);
        if (value) return presentTwice(option);
        auto converted = convert(option, tokens[i + 1]);
        if (const auto* failure = std::get_if<ParseFailure>(&converted)) return *failure;
        value = std::get<OptionValue>(std::move(converted));
        // Only the exact forms take their tokens; "-xn a.bin" sets the value but stays in place.
        if (isExactForm(option, token)) {
            tokens[i].clear();
            tokens[i + 1].clear();
        }
    }
    return ScanEnd{};
}

}  // namespace

ParseResult parseArguments(OptionTable table, std::vector<std::string> tokens) {
    ParsedValues parsed;
    parsed.values.resize(table.size());
    for (std::size_t row = 0; row < table.size(); ++row) {
        const Option& option = table[row];
        std::optional<OptionValue>& value = parsed.values[row];
        ScanResult scan = scanOption(option, tokens, value);
        if (auto* failure = std::get_if<ParseFailure>(&scan)) return std::move(*failure);
        if (std::holds_alternative<HelpRequest>(scan)) return HelpRequest{};
        if (!value && option.required) return ParseFailure{formatMessage(texts::required, option)};
        if (!value) value = option.defaultValue;
    }

    std::string unknown;
    for (const std::string& token : tokens) {
        if (token.empty()) continue;
        unknown += unknown.empty() ? "" : " ";
        unknown += token;
    }
    if (!unknown.empty()) return ParseFailure{std::string(texts::unknownArguments) + unknown};
    return parsed;
}

}  // namespace lorvantele::cmdline

#include "check_main/option_spellings.h"

#include <string_view>

namespace lorvantele::check {
namespace {

struct Spelling {
    char letter;
    std::string_view name;
};

// The options that take a value in the builder's forms. --tag and --image are the checker's
// own and long only.
constexpr Spelling valueOptions[] = {{'t', "type"},     {'e', "en"},     {'s', "section"},
                                     {'c', "addcheck"}, {'p', "addpos"}, {'x', "extract"}};
constexpr std::string_view longOnlyValueOptions[] = {"--tag", "--image"};
// Short flags the parser would let run together with the letters after them.
constexpr std::string_view shortFlags = "qh";

const Spelling* byLetter(char letter) {
    for (const Spelling& option : valueOptions) {
        if (option.letter == letter) return &option;
    }
    return nullptr;
}

const Spelling* byName(std::string_view name) {
    for (const Spelling& option : valueOptions) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

std::string joined(const Spelling& option, std::string_view value) {
    return "--" + std::string(option.name) + "=" + std::string(value);
}

// An empty value names no type, order, integer or PATH; the parser would take the next
// argument in its place.
std::optional<std::string> emptyValue(const Spelling& option, std::string_view value) {
    if (!value.empty()) return std::nullopt;
    return "--" + std::string(option.name) + ": the value is empty";
}

std::string misspelt(std::string_view token, const Spelling& option) {
    const std::string s(1, option.letter), l(option.name);
    return std::string(token) + ": write -" + s + " apart, as -" + s + " VALUE, -" + s + "=VALUE, -" + s +
           "VALUE, --" + l + "=VALUE or --" + l + " VALUE";
}

}  // namespace

SpelledArguments builderSpellings(const std::vector<std::string>& arguments) {
    SpelledArguments spelled;
    std::vector<std::string>& out = spelled.arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view token = arguments[i];
        const bool hasNext = i + 1 < arguments.size();
        if (token == "--") {
            out.insert(out.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
            break;
        }
        if (token.starts_with("--")) {
            const std::string_view name = token.substr(2, token.find('=') == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : token.find('=') - 2);
            const Spelling* option = byName(name);
            const bool separateValue = token.find('=') == std::string_view::npos && hasNext;
            if (option && (separateValue || name.size() + 2 < token.size())) {
                const std::string_view value = separateValue ? std::string_view(arguments[++i]) : token.substr(name.size() + 3);
                if ((spelled.failure = emptyValue(*option, value))) return spelled;
                out.push_back(joined(*option, value));
                continue;
            }
            out.emplace_back(token);
            // The value of --tag or --image is never read as an option.
            for (const std::string_view longOnly : longOnlyValueOptions) {
                if (token == longOnly && hasNext) out.push_back(arguments[++i]);
            }
            continue;
        }
        if (token.size() < 2 || token[0] != '-') {
            out.emplace_back(token);
            continue;
        }
        if (const Spelling* option = byLetter(token[1])) {
            if (token.size() == 2 && !hasNext) {
                out.emplace_back(token);  // the parser says the value is missing
                continue;
            }
            const std::string_view value = token.size() == 2 ? std::string_view(arguments[++i])
                                                             : token.substr(token[2] == '=' ? 3 : 2);
            if ((spelled.failure = emptyValue(*option, value))) return spelled;
            out.push_back(joined(*option, value));
            continue;
        }
        // -q and -h may run together (-qh), but never with a builder option (-qt crc32).
        if (shortFlags.find(token[1]) != std::string_view::npos) {
            for (const char letter : token.substr(2)) {
                if (shortFlags.find(letter) != std::string_view::npos) continue;
                if (const Spelling* option = byLetter(letter)) {
                    spelled.failure = misspelt(token, *option);
                    return spelled;
                }
                break;
            }
        }
        out.emplace_back(token);
    }
    return spelled;
}

}  // namespace lorvantele::check

#include "check_main/option_spellings.h"

#include <string_view>

namespace lorvantele::check {
namespace {

struct Spelling {
    char letter;
    std::string_view name;
    /// Whether a value may run into the letter (-xPATH): only for the checker's own option.
    bool attached;
};

// The options that take a value in the builder's forms. --tag and --image are the checker's
// own and long only.
constexpr Spelling valueOptions[] = {{'t', "type", false},     {'e', "en", false},     {'s', "section", false},
                                     {'c', "addcheck", false}, {'p', "addpos", false}, {'x', "extract", true}};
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
Result<std::string> withValue(const Spelling& option, std::string_view value) {
    if (value.empty()) return Failure{"--" + std::string(option.name) + ": the value is empty"};
    return joined(option, value);
}

Failure misspelt(std::string_view token, const Spelling& option) {
    const std::string s(1, option.letter), l(option.name);
    return Failure{std::string(token) + ": write -" + s + " apart, as -" + s + " VALUE, -" + s + "=VALUE, " +
                   (option.attached ? "-" + s + "VALUE, " : "") + "--" + l + "=VALUE or --" + l + " VALUE"};
}

// Where the arguments are read from, one at a time, into the parser's forms.
struct Reader {
    const std::vector<std::string>& arguments;
    std::size_t at = 0;
    std::vector<std::string> out;

    bool hasNext() const { return at + 1 < arguments.size(); }
    std::string_view next() { return arguments[++at]; }
};

// --name=VALUE or --name VALUE; any other long option as it is, the value of --tag or --image
// never read as an option.
Status readLong(Reader& reader, std::string_view token) {
    const std::size_t equals = token.find('=');
    const std::string_view name = token.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    const Spelling* option = byName(name);
    const bool separateValue = equals == std::string_view::npos && reader.hasNext();
    if (option && (separateValue || equals != std::string_view::npos)) {
        Result<std::string> spelled = withValue(*option, separateValue ? reader.next() : token.substr(equals + 1));
        if (!spelled.ok()) return spelled.failure();
        reader.out.push_back(std::move(*spelled));
        return {};
    }
    reader.out.emplace_back(token);
    for (const std::string_view longOnly : longOnlyValueOptions) {
        if (token == longOnly && reader.hasNext()) reader.out.emplace_back(reader.next());
    }
    return {};
}

// -l VALUE or -l=VALUE (-lVALUE only where the option takes it).
Status readShort(Reader& reader, std::string_view token, const Spelling& option) {
    if (token.size() == 2 && !reader.hasNext()) {
        reader.out.emplace_back(token);  // the parser says the value is missing
        return {};
    }
    if (token.size() > 2 && token[2] != '=' && !option.attached) return misspelt(token, option);
    Result<std::string> spelled =
        withValue(option, token.size() == 2 ? reader.next() : token.substr(token[2] == '=' ? 3 : 2));
    if (!spelled.ok()) return spelled.failure();
    reader.out.push_back(std::move(*spelled));
    return {};
}

// -q and -h may run together (-qh), but never with a builder option (-qt crc32).
Status readFlags(Reader& reader, std::string_view token) {
    if (shortFlags.find(token[1]) != std::string_view::npos) {
        for (const char letter : token.substr(2)) {
            if (shortFlags.find(letter) != std::string_view::npos) continue;
            if (const Spelling* option = byLetter(letter)) return misspelt(token, *option);
            break;
        }
    }
    reader.out.emplace_back(token);
    return {};
}

}  // namespace

Result<std::vector<std::string>> builderSpellings(const std::vector<std::string>& arguments) {
    Reader reader{arguments, 0, {}};
    for (; reader.at < arguments.size(); ++reader.at) {
        const std::string_view token = arguments[reader.at];
        if (token == "--") {
            reader.out.insert(reader.out.end(), arguments.begin() + static_cast<std::ptrdiff_t>(reader.at), arguments.end());
            break;
        }
        Status read;
        if (token.starts_with("--")) {
            read = readLong(reader, token);
        } else if (token.size() < 2 || token[0] != '-') {
            reader.out.emplace_back(token);
        } else if (const Spelling* option = byLetter(token[1])) {
            read = readShort(reader, token, *option);
        } else {
            read = readFlags(reader, token);
        }
        if (!read.ok()) return read.failure();
    }
    return std::move(reader.out);
}

}  // namespace lorvantele::check

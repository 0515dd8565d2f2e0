#include "check/batch_word.h"

#include <algorithm>
#include <string_view>

namespace lorvantele::check {
namespace {

// Characters that mean nothing to cmd.exe or to the argument rules wherever they stand; UTF-8
// beyond ASCII is plain under code page 65001.
bool plainInBatch(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           static_cast<unsigned char>(c) >= 0x80 || std::string_view("_-./+:@\\").find(c) != std::string_view::npos;
}

}  // namespace

std::string batchWord(const std::string& text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), plainInBatch)) return text;
    // Inside double quotes cmd.exe takes & ^ | < > ( ) as they are; only % is read in a batch
    // file wherever it stands. The C runtime reads backslashes as they are unless a quote
    // follows them, where 2n of them give n.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Out of the quotes, ^" is a quote cmd.exe passes on without ending or starting
            // quoted text, and \" is a quote the C runtime keeps.
            quoted += std::string(2 * backslashes, '\\') + "\"\\^\"\"";
        } else {
            quoted += std::string(backslashes, '\\');
            quoted += c == '%' ? std::string("%%") : std::string(1, c);
        }
        backslashes = 0;
    }
    return quoted + std::string(2 * backslashes, '\\') + "\"";
}

}  // namespace lorvantele::check

/*
 * Turns an image path and a type name into the names of an upgrade file, and splits such a name
 * back into its parts. Both directions go through baseName, which drops the volume, then trailing
 * separators, then everything up to the last separator left. Tags are the hex digits of an encoded
 * number, so their text depends on the byte order. The functions work on text alone: they share no
 * state and never touch the file system.
 */
#include "record/names.h"

namespace lorvantele::record {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveAt(std::string_view path, std::size_t at) {
    if (path.size() < at + 2 || path[at + 1] != ':') return false;
    const char letter = path[at];
    return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

// The end of the element that starts at `at`.
std::size_t elementEnd(std::string_view path, std::size_t at) {
    while (at < path.size() && !isSeparator(path[at])) ++at;
    return at;
}

std::size_t skipSeparators(std::string_view path, std::size_t at) {
    while (at < path.size() && isSeparator(path[at])) ++at;
    return at;
}

// Whether the element starting at `at` is exactly `word`, case-insensitively.
bool elementIs(std::string_view path, std::size_t at, std::string_view word) {
    // Only the path's letters are raised to upper case, so `word` must be given in capitals.
    const std::size_t end = elementEnd(path, at);
    if (end - at != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = path[at + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

// The length of the volume that begins the path: a drive, a share or a device prefix.
std::size_t volumeLength(std::string_view path) {
    if (isDriveAt(path, 0)) return 2;
    if (path.size() < 2 || !isSeparator(path[0]) || !isSeparator(path[1])) return 0;
    // A device path: \\?\ or \\.\ followed by a drive, UNC\server\share, or a device name.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && isSeparator(path[3])) {
        // The 4 prefix characters plus the drive's 2.
        if (isDriveAt(path, 4)) return 6;
        if (elementIs(path, 4, "UNC")) {
            // For \\?\UNC\server\share\fw.bin, UNC ends at 7, the server starts at 8 and the share
            // at 15; the volume ends at 20, leaving \fw.bin.
            const std::size_t server = skipSeparators(path, elementEnd(path, 4));
            const std::size_t share = skipSeparators(path, elementEnd(path, server));
            return elementEnd(path, share);
        }
        return elementEnd(path, 4);
    }
    // A share: \\server\share.
    const std::size_t server = 2;
    // A third separator in a row, or nothing after the two, names no server, so the path has no
    // volume.
    if (server >= path.size() || isSeparator(path[server])) return 0;
    const std::size_t share = skipSeparators(path, elementEnd(path, server));
    return elementEnd(path, share);
}

}  // namespace

std::string baseName(std::string_view path) {
    if (path.empty()) return ".";
    // The volume must go first: the backward scan stops only at separators, so it would return
    // C:fw.bin whole and take a share for a file name.
    std::string_view rest = path.substr(volumeLength(path));
    while (!rest.empty() && isSeparator(rest.back())) rest.remove_suffix(1);
    if (rest.empty()) return "\\";
    std::size_t start = rest.size();
    while (start > 0 && !isSeparator(rest[start - 1])) --start;
    return std::string(rest.substr(start));
}

std::string workingName(std::string_view inputPath, std::string_view typeName) {
    return baseName(inputPath) + "." + std::string(typeName);
}

std::string hexBytes(std::span<const std::byte> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::byte b : bytes) {
        const auto v = std::to_integer<unsigned>(b);
        text += digits[v >> 4];
        text += digits[v & 0xF];
    }
    return text;
}

std::string hexTag(std::uint32_t value, ByteOrder order) { return hexBytes(encode32(value, order)); }

std::string normalHexTag(std::string_view text) {
    // Empty can stand for a refusal because an accepted tag always has 8 characters.
    if (text.size() != 8) return {};
    std::string tag;
    for (const char c : text) {
        if (c >= '0' && c <= '9') tag += c;
        else if (c >= 'a' && c <= 'f') tag += c;
        else if (c >= 'A' && c <= 'F') tag += static_cast<char>(c - 'A' + 'a');
        else return {};
    }
    return tag;
}

UpgradeName parseUpgradeName(std::string_view path) {
    const std::string base = baseName(path);
    std::string_view rest = base;
    UpgradeName name;
    // "[" + 8 hex digits + "]" closes a finished file's name.
    if (rest.size() >= 10 && rest.back() == ']' && rest[rest.size() - 10] == '[') {
        name.tag = normalHexTag(rest.substr(rest.size() - 9, 8));
        // When the digits are refused the brackets stay in `rest`, so fw.crc32[0000000g] gives the
        // type crc32[0000000g].
        if (!name.tag.empty()) rest.remove_suffix(10);
    }
    // Searching from the end keeps dots in the image's name: fw.bin.crc32 splits into fw.bin and
    // crc32.
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) {
        name.image = std::string(rest);
        return name;
    }
    name.image = std::string(rest.substr(0, dot));
    name.type = std::string(rest.substr(dot + 1));
    return name;
}

// parseUpgradeName relies on this bracket form with 8 digits inside, so the two must change
// together.
std::string finalName(std::string_view workingName, std::string_view hexTag) {
    return std::string(workingName) + "[" + std::string(hexTag) + "]";
}

}  // namespace lorvantele::record

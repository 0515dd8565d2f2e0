#pragma once

// Every layout an upgrade file could have, tried one by one: the brute force the checker's
// search is held against. It knows the file format and nothing of the programs' code; the check
// values come from the plain references in test_support.h. Quadratic in the file's size (every
// section size is tried), so keep its files to a few KiB.
//
// Its rules, as the checker's manual states them:
// - a layout fits when every record's mark, index and check value match, the file ends exactly
//   after the last record and the whole value, the whole value matches, and the tag (if any)
//   is the whole image's value in the layout's byte order;
// - the layouts left open are: both byte orders, the whole file and every section size from 1
//   to the file's size, marks on and off, whole value on and off, each unless given;
// - a whole file without a whole value fits any file, so it counts only against a tag, or when
//   both -s 0 and -c 0 are given;
// - layouts that give the same image are one answer: OK only when every fit gives the same
//   image, AMBIGUOUS when two or more images fit, FAILED when nothing fits;
// - under crc32 a wrong layout fits only by a 32-bit coincidence, so the checker may stop at the
//   first layout that fits: where several images fit, OK with any fitting layout and its image
//   is accepted as well as AMBIGUOUS.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace lorvantele::test::reference {

struct Layout {
    bool crc = false;          // crc32, else sum32
    bool big = false;          // big-endian, else little-endian
    std::uint64_t section = 0; // 0: the whole file
    bool marks = false;        // mark and index in each section record (sections only)
    bool wholeValue = false;   // the whole image's value appended
};

inline bool operator==(const Layout& a, const Layout& b) {
    return a.crc == b.crc && a.big == b.big && a.section == b.section && a.marks == b.marks &&
           a.wholeValue == b.wholeValue;
}

/// What the check was told; what is missing is left open.
struct Given {
    bool crc = false;                       // the type: from the name or -t, always known
    std::optional<bool> big{};              // -e
    std::optional<std::uint64_t> section{}; // -s, as the builder reads it (0: whole file)
    std::optional<bool> marks{};            // -p
    std::optional<bool> wholeValue{};       // -c
    std::optional<std::string> tag{};       // 8 lowercase hex digits, from the name or --tag
};

struct Fit {
    Layout layout;
    std::string image;
};

/// The file's bytes with their running byte sums, so a sum32 section costs two look-ups.
class FileBytes {
public:
    explicit FileBytes(std::string_view bytes) : bytes_(bytes), sums_(bytes.size() + 1, 0) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            sums_[i + 1] = sums_[i] + static_cast<unsigned char>(bytes[i]);
        }
    }
    std::size_t size() const { return bytes_.size(); }
    std::string_view bytes() const { return bytes_; }
    std::uint32_t value(bool crc, std::size_t at, std::size_t length) const {
        if (!crc) return sums_[at + length] - sums_[at];
        return crc32Bitwise(0, bytesOf(bytes_.substr(at, length)));
    }
    std::uint32_t number(std::size_t at, bool big) const {
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t byte = static_cast<unsigned char>(bytes_[at + static_cast<std::size_t>(i)]);
            n |= byte << (8 * (big ? 3 - i : i));
        }
        return n;
    }
    std::uint32_t number16(std::size_t at, bool big) const {
        const std::uint32_t first = static_cast<unsigned char>(bytes_[at]);
        const std::uint32_t second = static_cast<unsigned char>(bytes_[at + 1]);
        return big ? (first << 8 | second) : (second << 8 | first);
    }

private:
    std::string_view bytes_;
    std::vector<std::uint32_t> sums_;
};

/// The image size a sectioned layout gives a file of `size` bytes, if the size can be one.
inline std::optional<std::uint64_t> imageSizeOf(std::uint64_t size, const Layout& l) {
    const std::uint64_t valueBytes = l.wholeValue ? 4 : 0;
    if (size < valueBytes) return std::nullopt;
    const std::uint64_t records = size - valueBytes;
    const std::uint64_t overhead = l.marks ? 8 : 4;
    const std::uint64_t full = records / (l.section + overhead);
    const std::uint64_t rest = records % (l.section + overhead);
    if (rest == 0) return full * l.section;
    if (rest <= overhead) return std::nullopt;
    return full * l.section + (rest - overhead);
}

/// The image if `l` fits the file under `tag` (a whole file without whole value fits any file
/// when there is no tag: whether to try it is the caller's choice).
inline std::optional<std::string> imageIfFits(const FileBytes& file, const Layout& l,
                                              const std::optional<std::string>& tag) {
    const auto tagMatches = [&](std::uint32_t whole) { return !tag || hexTag(whole, l.big) == *tag; };
    const std::size_t size = file.size();
    if (l.section == 0) {
        const std::size_t imageSize = l.wholeValue ? (size < 4 ? 0 : size - 4) : size;
        if (l.wholeValue && size < 4) return std::nullopt;
        const std::uint32_t whole = file.value(l.crc, 0, imageSize);
        if (l.wholeValue && file.number(imageSize, l.big) != whole) return std::nullopt;
        if (!tagMatches(whole)) return std::nullopt;
        return std::string(file.bytes().substr(0, imageSize));
    }
    const auto imageSize = imageSizeOf(size, l);
    if (!imageSize) return std::nullopt;
    // Every record first, the image copied only once the layout fits.
    std::vector<std::pair<std::size_t, std::size_t>> sections;  // where each section's data lie
    std::uint32_t sum = 0;
    std::size_t at = 0;
    for (std::uint64_t index = 0, left = *imageSize; left > 0; ++index) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(l.section, left));
        left -= length;
        std::size_t after = at + length;
        if (l.marks) {
            if (static_cast<unsigned char>(file.bytes()[after]) != 0xAA ||
                static_cast<unsigned char>(file.bytes()[after + 1]) != 0xAA ||
                file.number16(after + 2, l.big) != (index & 0xFFFFu)) {
                return std::nullopt;
            }
            after += 4;
        }
        const std::uint32_t value = file.value(l.crc, at, length);
        if (file.number(after, l.big) != value) return std::nullopt;
        sum += value;
        sections.emplace_back(at, length);
        at = after + 4;
    }
    std::string image;
    image.reserve(static_cast<std::size_t>(*imageSize));
    for (const auto& [from, length] : sections) image.append(file.bytes().substr(from, length));
    const std::uint32_t whole = l.crc ? crc32Bitwise(0, bytesOf(image)) : sum;
    if (l.wholeValue && file.number(at, l.big) != whole) return std::nullopt;
    if (!tagMatches(whole)) return std::nullopt;
    return image;
}

/// Every layout the options leave open, in no particular order.
inline std::vector<Layout> openLayouts(std::size_t size, const Given& given) {
    std::vector<bool> orders = given.big ? std::vector<bool>{*given.big} : std::vector<bool>{false, true};
    std::vector<bool> values =
        given.wholeValue ? std::vector<bool>{*given.wholeValue} : std::vector<bool>{false, true};
    std::vector<bool> marks = given.marks ? std::vector<bool>{*given.marks} : std::vector<bool>{false, true};
    std::vector<std::uint64_t> sections;
    if (given.section) {
        sections.push_back(*given.section);
    } else {
        for (std::uint64_t s = 0; s <= size; ++s) sections.push_back(s);
    }
    const bool bareWholeFile = given.tag || (given.section == 0u && given.wholeValue == false);
    std::vector<Layout> layouts;
    for (const bool big : orders) {
        for (const std::uint64_t section : sections) {
            for (const bool value : values) {
                if (section == 0) {
                    if (value || bareWholeFile) layouts.push_back({given.crc, big, 0, marks.front(), value});
                    continue;
                }
                for (const bool mark : marks) layouts.push_back({given.crc, big, section, mark, value});
            }
        }
    }
    return layouts;
}

/// Every open layout that fits, with its image.
inline std::vector<Fit> fits(std::string_view bytes, const Given& given) {
    const FileBytes file(bytes);
    std::vector<Fit> found;
    for (const Layout& l : openLayouts(bytes.size(), given)) {
        if (auto image = imageIfFits(file, l, given.tag)) found.push_back({l, std::move(*image)});
    }
    return found;
}

enum class Verdict { Ok, Ambiguous, Failed };

struct Expected {
    Verdict verdict = Verdict::Failed;
    std::set<std::string> images;  // every image that fits; with Ok, the one
    bool crc = false;
    std::vector<Fit> fits;
};

inline Expected expect(std::string_view bytes, const Given& given) {
    Expected e;
    e.crc = given.crc;
    e.fits = fits(bytes, given);
    for (const Fit& f : e.fits) e.images.insert(f.image);
    e.verdict = e.images.empty() ? Verdict::Failed : e.images.size() == 1 ? Verdict::Ok : Verdict::Ambiguous;
    return e;
}

/// Whether the checker's verdict (and with OK its image) is one the reference allows.
inline bool allows(const Expected& e, Verdict verdict, const std::string& image) {
    if (e.crc && e.verdict == Verdict::Ambiguous && verdict == Verdict::Ok) return e.images.count(image) == 1;
    if (verdict != e.verdict) return false;
    return verdict != Verdict::Ok || *e.images.begin() == image;
}

}  // namespace lorvantele::test::reference

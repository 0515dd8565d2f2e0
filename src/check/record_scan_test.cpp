/*
 * Tests scanFirstRecords against a slow reference that walks the bytes one at a time and works out
 * by hand what must be listed. Case functions build byte strings for a given checksum type, with
 * records planted where ranges or reads meet; forEachCaseFile writes them to a temporary folder
 * and hands a test the open file along with the bytes. One test scans the file under several
 * requests and range counts, the other continues a scan from the value that an earlier one
 * reached. Both compare through expectSame, so a change to the scan's limits or listing rules has
 * to be made in the reference `expected` too.
 */
#include "check/record_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "support/files.h"
#include "support/test_support.h"

namespace lorvantele::check {
namespace {

using checksum::ChecksumType;

// The range counts forced on every file; 1 is the scan of one range the others must match.
constexpr std::size_t rangeCounts[] = {1, 2, 3, 4, 7};

// The check value of the first `size` bytes, taken in one call from a start value of 0. `size`
// must not exceed the string's length, since the span is not checked against it.
std::uint32_t valueOf(ChecksumType type, const std::string& bytes, std::size_t size) {
    return checksum::checksumUpdate(type, 0, std::as_bytes(std::span(bytes.data(), size)));
}

// Overwrites four bytes in place, so the caller makes sure that at + 4 is within the string. The
// cast keeps the low 8 bits of the shifted value: 0x11223344 is stored as 11 22 33 44 when `big`,
// and as 44 33 22 11 otherwise.
void put32(std::string& bytes, std::size_t at, std::uint32_t value, bool big) {
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t shift = big ? 24 - 8 * i : 8 * i;
        bytes[at + i] = static_cast<char>(value >> shift);
    }
}

// A first record at `at`: the check value of the bytes before it, after the mark AA AA and
// index 0 when `marks`.
struct Planted {
    // Also the data size the scan should report: the value covers bytes 0 to at - 1, and the mark
    // and index are not part of it.
    std::size_t at;
    bool marks;
    bool big;
};

// The records are planted in order, each over the bytes the ones before it left.
std::string plant(ChecksumType type, std::string bytes, const std::vector<Planted>& records) {
    // The list must be in ascending order of `at`. A value covers all the bytes before it, so
    // planting a record at a lower offset afterwards would change those bytes and spoil the later
    // one. A record whose trailer would run past the end is left out, and the string's length
    // never changes.
    for (const Planted& record : records) {
        std::size_t at = record.at;
        if (record.marks) {
            if (at + 8 > bytes.size()) continue;
            // The length 4 is passed because the literal holds zero bytes, at which a plain C
            // string would end.
            bytes.replace(at, 4, "\xAA\xAA\0\0", 4);
            put32(bytes, at + 4, valueOf(type, bytes, at), record.big);
        } else {
            if (at + 4 > bytes.size()) continue;
            put32(bytes, at, valueOf(type, bytes, at), record.big);
        }
    }
    return bytes;
}

// Where a forced count of ranges cuts a span.
std::vector<std::size_t> boundaries(std::size_t span) {
    // The division comes first, so cuts are multiples of a rounded-down step: for a span of 4096,
    // 7 ranges give 585, 1170 and on to 3510. A count of 1 adds none. The list is unsorted and can
    // repeat a cut, as 2048 comes from both 2 and 4 ranges.
    std::vector<std::size_t> cuts;
    for (const std::size_t count : rangeCounts) {
        for (std::size_t i = 1; i < count; ++i) cuts.push_back(span / count * i);
    }
    return cuts;
}

// Records whose value or trailer straddles every range boundary, or starts right at one.
std::vector<Planted> atBoundaries(std::size_t span, std::ptrdiff_t shift, bool marks, bool big) {
    // `shift` moves a record relative to the cut. With -2 a bare value takes the bytes cut - 2 to
    // cut + 1; with -5 and marks, the mark ends before the cut and the value lies across it.
    // Offsets of 0 or less are dropped, as a record needs at least one byte of data.
    std::vector<std::size_t> offsets;
    for (const std::size_t cut : boundaries(span)) {
        if (static_cast<std::ptrdiff_t>(cut) + shift > 0) offsets.push_back(static_cast<std::size_t>(cut + shift));
    }
    // The spacing test below looks only at the last record kept, and `plant` needs ascending
    // offsets, so both rest on this sort. Repeated cuts fall to the same spacing test.
    std::sort(offsets.begin(), offsets.end());
    std::vector<Planted> records;
    for (const std::size_t at : offsets) {
        // Far enough from the one before not to overwrite it.
        if (!records.empty() && at < records.back().at + 8) continue;
        records.push_back({at, marks, big});
    }
    return records;
}

// The text is made at full size first and its front is then zeroed, so `size` is the length of the
// result even when `zeros` is larger.
std::string zerosThen(std::size_t zeros, std::size_t size) {
    std::string bytes = test::randomText(size, static_cast<unsigned>(size + zeros));
    std::fill_n(bytes.begin(), std::min(zeros, size), '\0');
    return bytes;
}

struct ScanCase {
    const char* name;
    // Takes the type because planted values depend on it: the same case gives different bytes
    // under Sum32 and Crc32.
    std::function<std::string(ChecksumType)> bytes;
};

// The zero prefixes are sized by the cuts of 4096 bytes: 2048 is a cut for 2 and 4 ranges, 3072 +
// 2 ends two bytes past the last cut of 4 ranges, and 4096 / 7 * 6 + 4 = 3514 ends four bytes past
// the last cut of 7.
const ScanCase cases[] = {
    {"random", [](ChecksumType) { return test::randomText(5000, 1); }},
    {"valuesStraddleBoundaries",
     [](ChecksumType type) { return plant(type, test::randomText(4096, 2), atBoundaries(4096, -2, false, false)); }},
    {"bigEndianValuesStraddleBoundaries",
     [](ChecksumType type) { return plant(type, test::randomText(4096, 3), atBoundaries(4096, -3, false, true)); }},
    {"valuesJustBeforeBoundaries",
     [](ChecksumType type) { return plant(type, test::randomText(4096, 4), atBoundaries(4096, -1, false, false)); }},
    {"marksAtBoundaries",
     [](ChecksumType type) { return plant(type, test::randomText(4096, 5), atBoundaries(4096, 0, true, false)); }},
    {"trailersStraddleBoundaries",
     [](ChecksumType type) { return plant(type, test::randomText(4096, 6), atBoundaries(4096, -5, true, true)); }},
    {"marksJustBeforeBoundaries",
     [](ChecksumType type) { return plant(type, test::randomText(4096, 7), atBoundaries(4096, -8, true, false)); }},
    {"recordsAtTheEnd",
     [](ChecksumType type) {
         // The two records fill the tail exactly: the marked one takes 3988 to 3995, and the bare
         // value takes 3996 to 3999, the last four bytes.
         return plant(type, test::randomText(4000, 8), {{3988, true, false}, {3996, false, false}});
     }},
    {"markTooCloseToTheEnd",  // where a window of the byte sum's kernel reaches
     [](ChecksumType) {
         // The mark is whole, but a record there would need 4096 + 8 = 4104 bytes and the file has
         // 4102, so it must not be listed, not even as a weak one.
         std::string bytes = test::randomText(4102, 13);
         bytes.replace(4096, 4, "\xAA\xAA\0\0", 4);
         return bytes;
     }},
    {"markFill",  // a mark and index at every fourth byte, records that fit among them
     [](ChecksumType type) {
         std::string bytes;
         for (int i = 0; i < 1024; ++i) bytes.append("\xAA\xAA\0\0", 4);
         // Both offsets are multiples of 4, so the planted marks fall on marks already there and
         // only the value bytes change. They come long after the list of weak marks is full, and
         // must be listed all the same.
         return plant(type, bytes, {{1500, true, false}, {3000, true, true}});
     }},
    {"zeroPrefix", [](ChecksumType type) { return plant(type, zerosThen(1000, 4096), {{1002, false, false}}); }},
    {"zeroPrefixEndsAtABoundary", [](ChecksumType) { return zerosThen(2048, 4096); }},
    {"zeroPrefixEndsInATrailerAfterABoundary", [](ChecksumType) { return zerosThen(3072 + 2, 4096); }},
    {"zeroPrefixEndsPastTheLastRangesStart", [](ChecksumType) { return zerosThen(4096 / 7 * 6 + 4, 4096); }},
    {"zeroPrefixEndsBeforeTheEnd", [](ChecksumType) { return zerosThen(4093, 4096); }},
    {"zerosOnly", [](ChecksumType) { return std::string(600, '\0'); }},
    {"shorterThanARange", [](ChecksumType) { return test::randomText(40, 9); }},
    {"shorterThanATrailer", [](ChecksumType) { return test::randomText(7, 10); }},
    {"fourBytes", [](ChecksumType) { return test::randomText(4, 11); }},
    {"oneByte", [](ChecksumType) { return std::string("\x01"); }},
    {"empty", [](ChecksumType) { return std::string(); }},
    {"recordsAcrossReads",  // around the scan's read size, 128 KiB
     [](ChecksumType type) {
         std::vector<Planted> records = atBoundaries(300'000, -2, false, false);
         // The second offset puts a value across the end of the second read, two bytes on either
         // side. These are appended out of order, hence the sort before planting.
         for (const std::size_t at : {131'072 - 6, 131'072 * 2 - 2}) records.push_back({at, false, true});
         records.push_back({131'072 * 2 + 40, true, false});
         std::sort(records.begin(), records.end(), [](const Planted& a, const Planted& b) { return a.at < b.at; });
         return plant(type, test::randomText(300'000, 12), records);
     }},
};

// What the scan must find, offset by offset.
FirstRecordScan expected(ChecksumType type, const std::string& bytes, const ScanRequest& request) {
    // Works from the start of the file whatever `request.start` says, which makes it the reference
    // for continued scans as well.
    FirstRecordScan scan;
    const std::size_t size = bytes.size();
    const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
    // The zero count stops here even if the zeros go on: for 600 zero bytes and `to` = 150 it is
    // 160.
    const std::uint64_t read = std::min<std::uint64_t>(size, request.to + 10);
    if (request.skipZeroPrefix) {
        while (scan.zeroPrefix < read && data[scan.zeroPrefix] == std::byte{0}) ++scan.zeroPrefix;
    }
    // Reads four bytes at `at`, so callers first check that they exist. Both bits are set when the
    // bytes read the same either way, as four zeros do for a value of 0.
    const auto orders = [&](std::size_t at, std::uint32_t value) {
        std::uint32_t little = 0;
        std::uint32_t big = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            little |= std::to_integer<std::uint32_t>(data[at + i]) << (8 * i);
            big |= std::to_integer<std::uint32_t>(data[at + i]) << (24 - 8 * i);
        }
        return (little == value ? littleOrder : 0) | (big == value ? bigOrder : 0);
    };
    std::uint32_t value = 0;
    std::size_t weakMarks = 0;  // marks whose value matches in no order: only the first few are listed
    // At the top of a pass `value` covers the bytes before `at`; byte `at` is added at the bottom.
    // The loop runs to the end of the file even when `to` is smaller, because `end.value` needs
    // the value of all the bytes.
    for (std::size_t at = 0; at <= size; ++at) {
        // A `from` of 0, which size / 3 gives for tiny files, is raised to 1. With a zero prefix
        // of 1000, offset 996 is passed over since its value would lie wholly in the zeros, and
        // 997 is the first looked at. No mark is lost by this, as a mark is not zeros.
        const bool looked = at >= std::max<std::uint64_t>(request.from, 1) && at <= request.to &&
                            at + 4 > scan.zeroPrefix;
        if (looked && request.marked && at + 8 <= size && std::memcmp(data + at, "\xAA\xAA\0\0", 4) == 0) {
            const OrderSet found = orders(at + 4, value);
            // The counter moves only when no order matches, so records that fit do not use up the
            // places for weak marks.
            if (found != 0 || weakMarks++ < weakMarksListed) scan.records.push_back({at, true, found});
        }
        if (looked && request.unmarked && at + 4 <= size) {
            if (const OrderSet found = orders(at, value)) {
                // Zeros after a prefix value of zero: counted as runs.
                if (type == ChecksumType::Sum32 && value == 0) {
                    // A run grows while offsets follow one another, otherwise a new one starts.
                    // With 600 zero bytes, no skipping and `from` = 121, the result is the single
                    // run 121 to 596, the last offset with four bytes after it.
                    if (!scan.zeroRuns.empty() && scan.zeroRuns.back().last + 1 == at) {
                        scan.zeroRuns.back().last = at;
                    } else {
                        scan.zeroRuns.push_back({at, at});
                    }
                } else {
                    scan.records.push_back({at, false, found});
                }
            }
        }
        if (at < size) value = checksum::checksumUpdate(type, value, std::span(data + at, 1));
    }
    // A file longer than `to` + 9 has no end in the result, so a request for only the first
    // quarter of a large file expects none.
    if (size >= 4 && size <= request.to + 9) {
        FirstRecordScan::End end;
        end.size = size;
        end.value = value;
        end.valueBeforeLast4 = valueOf(type, bytes, size - 4);
        std::memcpy(end.last4.data(), data + size - 4, 4);
        scan.end = end;
    }
    return scan;
}

// FirstRecord has no equality operator; a tuple lets EXPECT_EQ compare all three fields at once.
auto recordTuple(const FirstRecord& record) { return std::make_tuple(record.dataSize, record.marks, record.valueOrders); }

void expectSame(const FirstRecordScan& found, const FirstRecordScan& wanted) {
    EXPECT_FALSE(found.changed);
    // The size checks are ASSERTs because they leave the function on a mismatch, before the loop
    // could index past the shorter list. The one on `end` guards the dereferences in the same way.
    ASSERT_EQ(found.records.size(), wanted.records.size());
    for (std::size_t i = 0; i < wanted.records.size(); ++i) {
        EXPECT_EQ(recordTuple(found.records[i]), recordTuple(wanted.records[i])) << "record " << i;
    }
    EXPECT_EQ(found.zeroPrefix, wanted.zeroPrefix);
    ASSERT_EQ(found.zeroRuns.size(), wanted.zeroRuns.size());
    for (std::size_t i = 0; i < wanted.zeroRuns.size(); ++i) {
        EXPECT_EQ(found.zeroRuns[i].first, wanted.zeroRuns[i].first) << "run " << i;
        EXPECT_EQ(found.zeroRuns[i].last, wanted.zeroRuns[i].last) << "run " << i;
    }
    ASSERT_EQ(found.end.has_value(), wanted.end.has_value());
    if (wanted.end) {
        EXPECT_EQ(found.end->size, wanted.end->size);
        EXPECT_EQ(found.end->value, wanted.end->value);
        EXPECT_EQ(found.end->valueBeforeLast4, wanted.end->valueBeforeLast4);
        EXPECT_EQ(found.end->last4, wanted.end->last4);
    }
}

// Every case's file under each type, open, with its bytes.
template <typename Check>
void forEachCaseFile(Check check) {
    // Must outlive the loops, as the files lie in it. Both types use the same path for a case, so
    // the second pass writes its own bytes there.
    const test::TempFolder folder;
    for (const ChecksumType type : {ChecksumType::Sum32, ChecksumType::Crc32}) {
        for (const ScanCase& c : cases) {
            const std::string bytes = c.bytes(type);
            const std::string path = folder / c.name;
            test::writeFile(path, bytes);
            const Result<platform::InputFile> input = platform::InputFile::open(path);
            // A failure here ends the whole walk, while an ASSERT inside `check` leaves only that
            // call and the next file still runs.
            ASSERT_TRUE(input.ok());
            check(type, c, bytes, *input);
        }
    }
}

// In any number of ranges the scan lists what one range lists: the same records in the same
// order, the same zero prefix and end, wherever a record, its trailer or the zeros meet a
// range's edge.
TEST(RecordScan, RangesFindWhatOneRangeFinds) {
    forEachCaseFile([](ChecksumType type, const ScanCase& c, const std::string& bytes,
                       const platform::InputFile& input) {
        const std::uint64_t size = bytes.size();
        const bool sum = type == ChecksumType::Sum32;
        // Zeros are skipped only under the byte sum. The other requests vary the kind of record
        // and the span, including one whose `to` lies 20 bytes past the end of the file and one
        // that stops at a quarter of it.
        const ScanRequest requests[] = {
            {1, size, true, true, sum, {}},
            {1, size, true, false, false, {}},
            {1, size, false, true, sum, {}},
            {size / 3, size / 2, true, true, sum, {}},
            {size / 5 + 1, size + 20, false, true, false, {}},
            {1, size / 4, true, true, sum, {}},
        };
        for (const ScanRequest& request : requests) {
            // Worked out once per request, without regard to ranges; each count is held to it, the
            // single range included.
            const FirstRecordScan wanted = expected(type, bytes, request);
            for (const std::size_t ranges : rangeCounts) {
                SCOPED_TRACE(std::string(c.name) + (sum ? " sum32" : " crc32") + " from " +
                             std::to_string(request.from) + " to " + std::to_string(request.to) + " marked " +
                             std::to_string(request.marked) + " unmarked " + std::to_string(request.unmarked) +
                             " ranges " + std::to_string(ranges));
                const Result<FirstRecordScan> found = scanFirstRecords(input, type, request, ranges);
                ASSERT_TRUE(found.ok()) << found.failure().text;
                expectSame(*found, wanted);
            }
        }
    });
}

// A scan that reads on from where one before it stopped taking the value (the records with marks
// past the head, or under CRC-32 those without) lists what a scan from the file's start lists.
TEST(RecordScan, ScanFromWhereOneStoppedFindsWhatOneFromTheStartFinds) {
    forEachCaseFile([](ChecksumType type, const ScanCase& c, const std::string& bytes,
                       const platform::InputFile& input) {
        const std::uint64_t size = bytes.size();
        // For an empty file these are 0, 1 and 0, so the head scan may have no offset to look at
        // or one past the end.
        for (const std::uint64_t cut : {size / 3, size / 2 + 1, size}) {
            for (const std::size_t ranges : rangeCounts) {
                const Result<FirstRecordScan> head =
                    scanFirstRecords(input, type, ScanRequest{1, cut, true, true, false, {}}, ranges);
                ASSERT_TRUE(head.ok()) << head.failure().text;
                for (const bool marked : {true, false}) {
                    // Leaves three pairings: marked records under both types, and unmarked ones
                    // under CRC-32.
                    if (!marked && type == ChecksumType::Sum32) continue;
                    SCOPED_TRACE(std::string(c.name) + (type == ChecksumType::Sum32 ? " sum32" : " crc32") +
                                 " cut " + std::to_string(cut) + " marked " + std::to_string(marked) + " ranges " +
                                 std::to_string(ranges));
                    // Starting at cut + 1 meets the rule that a start value lies at most at
                    // `from`, since `reached` is at most one past the head's `to`. The allowance
                    // of weak marks begins anew here, counted from cut + 1. `to` lies past the
                    // file, so the end is expected for any file of at least 4 bytes.
                    const ScanRequest rest{cut + 1, size + 20, marked, !marked, false, head->reached};
                    ScanRequest fromStart = rest;
                    fromStart.start.reset();
                    const Result<FirstRecordScan> found = scanFirstRecords(input, type, rest, ranges);
                    ASSERT_TRUE(found.ok()) << found.failure().text;
                    expectSame(*found, expected(type, bytes, fromStart));
                }
            }
        }
    });
}

}  // namespace
}  // namespace lorvantele::check

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/byte_source.h"
#include "check/range_check.h"
#include "checksum/checksum.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace lorvantele::check {

/// Where a file's first section record may end its data: `dataSize` bytes of data followed by a
/// trailer that holds their check value (in the orders given), with the mark AA AA and index 0
/// in front when `marks`. A `marks` record whose value matches in no order still has the mark
/// and index, and can name what is wrong with the file.
struct FirstRecord {
    std::uint64_t dataSize = 0;
    bool marks = false;
    OrderSet valueOrders = 0;
};

/// How many records with a mark whose value matches in no order a scan lists: the first ones.
/// Only a FAILED report uses them, and it needs the first few; a file can hold a mark and index
/// at every fourth byte (a fill pattern of them), so listing them all would take memory in
/// proportion to the file.
constexpr std::size_t weakMarksListed = 4;

/// First records without marks that fit for one reason: data whose value is zero (the prefix
/// value there is zero) followed by zeros. Every offset of a run of zeros after such a point is
/// one, so they are kept as runs: the data sizes [first, last], zeros from `first` to `last` + 4.
struct ZeroRun {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

/// How many first records a scan lists one by one (runs of zeros aside) before it gives up:
/// more fit only in a file made to hold them (each 4 bytes the value of all before them), and
/// checking each would take time and memory without end.
constexpr std::size_t mostFirstRecords = 100000;

/// The check value of the bytes before `offset`: where a scan can start in place of the file's
/// start, having been told the value there by a scan before it.
struct ScanStart {
    std::uint64_t offset = 0;
    std::uint32_t value = 0;
};

struct FirstRecordScan {
    /// Every record that fits, in order of data size, and the first `weakMarksListed` with a
    /// mark whose value matches in no order.
    std::vector<FirstRecord> records;
    /// The records without marks that are zeros after a prefix value of zero, past the zero
    /// prefix, as runs in order.
    std::vector<ZeroRun> zeroRuns;
    /// More than `mostFirstRecords` records fit one by one: the lists are cut short.
    bool tooMany = false;
    /// With `skipZeroPrefix`: how many zero bytes the file starts with, counted up to one byte
    /// past the trailer of `to`. No record without marks is listed whose data and value lie all
    /// in them.
    std::uint64_t zeroPrefix = 0;
    /// Where the file ends within one byte past the trailer of `to`: its size then, the check
    /// value of all its bytes and of all but the last 4, and those 4 bytes (for a file of at
    /// least 4).
    struct End {
        std::uint64_t size = 0;
        std::uint32_t value = 0;
        std::uint32_t valueBeforeLast4 = 0;
        std::array<std::byte, 4> last4{};
    };
    std::optional<End> end;
    /// The file ended before the size it had when the scan began.
    bool changed = false;
    /// Where the scan stopped taking the check value, at most one past `to`: a scan further on
    /// starts there instead of reading the file again from its start.
    std::optional<ScanStart> reached;
};

/// What to look for at each offset.
struct ScanRequest {
    std::uint64_t from = 1;  // the smallest data size
    std::uint64_t to = 0;    // the largest data size
    bool marked = true;      // records with mark and index
    bool unmarked = true;    // records of data and check value only
    /// Under a byte sum every record in the file's leading zeros fits (zero data, zero value):
    /// they are counted, not listed.
    bool skipZeroPrefix = false;
    /// A value a scan before this one reached, at most `from`: this one reads on from there
    /// (not with `skipZeroPrefix`, which counts the zeros from the start).
    std::optional<ScanStart> start;

    /// Neither kind of record: the scan takes the values where the file ends, and looks at no offset.
    bool valuesOnly() const { return !marked && !unmarked; }
};

/// Reads the file from its start and lists, in order of data size, every offset in
/// [from, to] at which a first record can end its data. Records with marks are found fast
/// (the mark AA AA 00 00 is rare); records without them need the check value at every offset.
/// A large span is scanned in ranges on several threads: first the check value at each range's
/// start, then every range from there; the result is the same as that of one range. `ranges`
/// 0 takes a count by the cores and the span; tests force one.
Result<FirstRecordScan> scanFirstRecords(const ByteSource& source, checksum::ChecksumType type, const ScanRequest& request,
                                 std::size_t ranges = 0);

}  // namespace lorvantele::check

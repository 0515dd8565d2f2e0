#include "upgrade/image_turns.h"

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "platform/page_buffer.h"
#include "upgrade/filled_reads.h"
#include "upgrade/record_cutter.h"
#include "upgrade/record_pieces.h"

namespace lorvantele::upgrade {
namespace {

// Each turn but the last writes this much of the upgrade file, wherever that cuts a record:
// the system lays out the file's pages in cache far faster for writes that start and end on
// such bounds than for ones a few bytes off, more than pays for the section a turn reads again
// when it starts inside a record, whatever the section size (docs/performance.md). With the
// bytes read and staged it stays within a core's L2 cache, as a ring slot does.
constexpr std::size_t turnSize = std::size_t{512} << 10;

// A turn reads and lays out up to one record more at each end than its own part holds (see
// TurnBounds); short sections are staged whole with their trailers, in place in the read
// buffer, otherwise only the trailers and a short head and tail of each read are.
struct TurnPlan {
    std::size_t readSize;
    InPlaceBuffer buffer;
};

TurnPlan planFor(const record::RecordLayout& layout) {
    const std::size_t readSize = turnSize + 2 * static_cast<std::size_t>(layout.sectionSize);
    const auto record = static_cast<std::size_t>(record::sectionRecordSize(layout));
    return {readSize, inPlaceFor(layout, turnSize + 2 * record, readSize)};
}

// What turn t reads and writes. It lays out the records that start in its part of the upgrade
// file, the last of which may run past its end, into the next turn's part; when its part starts
// inside a record, it lays that record out again from its section's bytes and writes its end.
struct TurnBounds {
    std::uint64_t imageAt = 0;
    std::size_t readSize = 0;
    // Of the bytes read, those of the section whose record the turn's part starts inside.
    std::size_t relaid = 0;
    std::uint64_t firstSection = 0;
    std::uint64_t recordsAt = 0;
    // The laid-out bytes before recordsAt, of the record laid out again.
    std::size_t skip = 0;
};

TurnBounds boundsOf(const record::RecordLayout& layout, std::uint64_t turn) {
    const std::uint64_t at = turn * turnSize;
    const std::uint64_t end = at + turnSize;
    if (layout.sectionSize == 0) return {at, turnSize, 0, 0, at, 0};
    const std::uint64_t section = layout.sectionSize;
    const std::uint64_t record = record::sectionRecordSize(layout);
    const std::uint64_t first = record::recordsStartingBefore(at, layout);
    const std::uint64_t last = record::recordsStartingBefore(end, layout);
    const bool inside = first * record > at;
    TurnBounds bounds;
    bounds.relaid = inside ? static_cast<std::size_t>(section) : 0;
    bounds.imageAt = first * section - bounds.relaid;
    bounds.readSize = static_cast<std::size_t>((last - first) * section) + bounds.relaid;
    bounds.firstSection = first;
    bounds.recordsAt = at;
    bounds.skip = inside ? static_cast<std::size_t>(at - (first - 1) * record) : 0;
    return bounds;
}

// What one turn did. Its cutter finishes it as if it were the whole image, so its whole value
// is the turn's own, joined in turn order; that counts one whole value per turn, of which the
// copy keeps the last turn's only.
struct TurnShare {
    CopyProgress progress;
    std::uint64_t recorded = 0;
    bool last = false;
    Status read;
    Status written;

    bool endsCopy() const { return last || !read.ok() || !written.ok(); }
};

// The first turn that ends the copy, as far as the workers know: they take no turn after it,
// and every turn before it is done to the end.
class CopyEnd {
public:
    std::uint64_t turn() const { return first_.load(std::memory_order_acquire); }
    void endAt(std::uint64_t turn) {
        std::uint64_t known = first_.load(std::memory_order_acquire);
        while (turn < known && !first_.compare_exchange_weak(known, turn, std::memory_order_acq_rel)) {
        }
    }

private:
    std::atomic<std::uint64_t> first_{std::numeric_limits<std::uint64_t>::max()};
};

TurnShare copyTurn(const platform::InputFile& input, platform::OutputFile& output, const record::RecordLayout& layout,
                   checksum::ChecksumType type, std::uint64_t turn, std::span<std::byte> data,
                   RecordPieces& pieces) {
    const TurnBounds bounds = boundsOf(layout, turn);
    Filled read = fillAt(input, bounds.imageAt, data.first(bounds.readSize));
    const std::size_t filled = read.count;
    TurnShare share;
    share.read = std::move(read.status);
    // Fewer bytes than asked for: the end of the file (or a failure) is in this turn.
    share.last = share.read.ok() && filled < bounds.readSize;
    // Where the section laid out again came up short, the turn before holds the end of the
    // image (or failed): this turn has nothing to write.
    if (filled < bounds.relaid) return share;
    if (bounds.relaid > 0) {
        RecordCutter(layout, type, bounds.firstSection - 1).add(data.first(bounds.relaid), pieces);
    }
    RecordCutter cutter(layout, type, bounds.firstSection);
    // Bytes read before a failure are written, as one reader writes them.
    cutter.add(data.subspan(bounds.relaid, filled - bounds.relaid), pieces);
    if (share.read.ok()) cutter.finish(pieces);
    share.progress = cutter.progress();
    // The last turn writes its records to their end; the others stop where the next one starts.
    pieces.trim(bounds.skip, share.endsCopy() ? pieces.size() : turnSize);
    platform::BytesWritten written = pieces.writeAt(output, bounds.recordsAt);
    share.recorded = written.count;
    share.written = std::move(written.status);
    return share;
}

// One worker: turns first, first + workers, ... until one ends the copy or another worker's
// earlier turn did. Its shares come out in turn order.
void copyTurns(const platform::InputFile& input, platform::OutputFile& output, const record::RecordLayout& layout,
               checksum::ChecksumType type, const TurnPlan& plan, std::size_t first, std::size_t workers,
               CopyEnd& end, std::vector<TurnShare>& shares) {
    platform::PageBuffer buffer(plan.buffer.size);
    const std::span<std::byte> data = plan.buffer.reads(buffer).first(plan.readSize);
    RecordPieces pieces(plan.buffer.staging(buffer), RecordPieces::trailerStaging, plan.readSize);
    for (std::uint64_t turn = first; turn < end.turn(); turn += workers) {
        shares.push_back(copyTurn(input, output, layout, type, turn, data, pieces));
        if (shares.back().endsCopy()) {
            end.endAt(turn);
            return;
        }
    }
}

// The workers' shares joined in turn order up to the first that ends the copy. The file then
// holds exactly what one writer in order would have written, whatever later turns wrote: the
// records up to a failed read, or up to where a write failed.
CopyResult joinShares(platform::OutputFile& output, const std::vector<std::vector<TurnShare>>& shares,
                      checksum::ChecksumType type) {
    // Turns hold whole sections of their own, as many as start in their part: a few sizes
    // only, each joined once.
    std::vector<std::pair<std::uint64_t, checksum::ChecksumJoin>> joins;
    const auto joinFor = [&](std::uint64_t size) -> const checksum::ChecksumJoin& {
        for (const auto& [known, join] : joins) {
            if (known == size) return join;
        }
        return joins.emplace_back(size, checksumJoinFor(type, size)).second;
    };
    CopyResult total;
    std::uint64_t recorded = 0;
    for (std::uint64_t turn = 0;; ++turn) {
        const TurnShare& share = shares[turn % shares.size()][turn / shares.size()];
        const CopyProgress& part = share.progress;
        total.wholeValue = checksumCombine(joinFor(part.bytesRead), total.wholeValue, part.wholeValue);
        total.bytesRead += part.bytesRead;
        total.checkValues += part.checkValues - (share.last || !share.read.ok() ? 0 : 1);
        recorded += share.recorded;
        if (!share.endsCopy()) continue;
        Status ended = output.endAt(recorded);
        total.status = !share.written.ok() ? share.written : !ended.ok() ? std::move(ended) : share.read;
        return total;
    }
}

}  // namespace

std::size_t turnRecordsSize() { return turnSize; }

bool copiesInTurns(const record::RecordLayout& layout) {
    return layout.sectionSize <= turnSize;
}

CopyResult copyInTurns(const platform::InputFile& input, platform::OutputFile& output,
                       const record::RecordLayout& layout, checksum::ChecksumType type, std::size_t workers) {
    const TurnPlan plan = planFor(layout);
    CopyEnd end;
    std::vector<std::vector<TurnShare>> shares(workers);
    std::vector<std::thread> others;
    for (std::size_t first = 1; first < workers; ++first) {
        others.emplace_back(copyTurns, std::cref(input), std::ref(output), std::cref(layout), type, std::cref(plan),
                            first, workers, std::ref(end), std::ref(shares[first]));
    }
    copyTurns(input, output, layout, type, plan, 0, workers, end, shares[0]);
    for (std::thread& other : others) other.join();
    return joinShares(output, shares, type);
}

}  // namespace lorvantele::upgrade

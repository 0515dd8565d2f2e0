#include "upgrade/image_turns.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "platform/page_buffer.h"
#include "upgrade/record_cutter.h"
#include "upgrade/record_pieces.h"

namespace lorvantele::upgrade {
namespace {

// A turn's buffer stays within a core's L2 cache with its staging area, as a ring slot does.
constexpr std::size_t bufferSize = std::size_t{512} << 10;
// Short sections are staged whole with their trailers; otherwise only the trailers and a short
// head and tail of each read are.
constexpr std::size_t stagedSize = bufferSize;
constexpr std::size_t smallestStaging = std::size_t{16} << 10;

bool staged(const record::RecordLayout& layout) {
    return layout.sectionSize > 0 && layout.sectionSize < RecordPieces::directPieceSize;
}

// Every turn but the last reads `readSize` bytes of the image, whole sections, and takes
// `recordedSize` bytes of the upgrade file: turn t's records start at t * recordedSize.
struct TurnPlan {
    std::size_t stagingSize;
    std::size_t readSize;
    std::uint64_t sectionsPerTurn;
    std::uint64_t recordedSize;
};

TurnPlan planFor(const record::RecordLayout& layout, checksum::ChecksumType type) {
    const std::size_t stagingSize = staged(layout) ? stagedSize : smallestStaging;
    std::size_t readSize = RecordCutter(layout, type).readSize(bufferSize, stagingSize);
    std::uint64_t sections = 0;
    if (layout.sectionSize > 0) {
        sections = readSize / layout.sectionSize;
        readSize = static_cast<std::size_t>(sections * layout.sectionSize);
    }
    return {stagingSize, readSize, sections, readSize + sections * record::trailerSize(layout)};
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

// Bytes [turn * readSize, ...) read into `data`, to the end of the turn, the file or a failure.
TurnShare readTurn(const platform::InputFile& input, const TurnPlan& plan, std::uint64_t turn,
                   std::span<std::byte> data, std::size_t& filled) {
    TurnShare share;
    bool ended = false;
    filled = 0;
    while (filled < plan.readSize && !ended && share.read.ok()) {
        const Result<platform::BytesRead> read =
            input.readAt(turn * plan.readSize + filled, data.subspan(filled, plan.readSize - filled));
        if (!read.ok()) {
            share.read = read.failure();
        } else {
            ended = read->endOfFile;
            filled += read->count;
        }
    }
    share.last = share.read.ok() && filled < plan.readSize;
    return share;
}

TurnShare copyTurn(const platform::InputFile& input, platform::OutputFile& output, const record::RecordLayout& layout,
                   checksum::ChecksumType type, const TurnPlan& plan, std::uint64_t turn,
                   platform::PageBuffer& data, RecordPieces& pieces) {
    std::size_t filled = 0;
    TurnShare share = readTurn(input, plan, turn, data.bytes(), filled);
    RecordCutter cutter(layout, type, turn * plan.sectionsPerTurn);
    // Bytes read before a failure are written, as one reader writes them.
    if (filled > 0) cutter.add(std::span<const std::byte>(data.data(), filled), pieces);
    if (share.read.ok()) cutter.finish(pieces);
    share.progress = cutter.progress();
    platform::BytesWritten written = pieces.writeAt(output, turn * plan.recordedSize);
    share.recorded = written.count;
    share.written = std::move(written.status);
    return share;
}

// One worker: turns first, first + workers, ... until one ends the copy or another worker's
// earlier turn did. Its shares come out in turn order.
void copyTurns(const platform::InputFile& input, platform::OutputFile& output, const record::RecordLayout& layout,
               checksum::ChecksumType type, const TurnPlan& plan, std::size_t first, std::size_t workers,
               CopyEnd& end, std::vector<TurnShare>& shares) {
    platform::PageBuffer data(plan.readSize);
    RecordPieces pieces(plan.stagingSize, plan.readSize);
    for (std::uint64_t turn = first; turn < end.turn(); turn += workers) {
        shares.push_back(copyTurn(input, output, layout, type, plan, turn, data, pieces));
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
                      const TurnPlan& plan, checksum::ChecksumType type) {
    const checksum::ChecksumJoin fullTurn = checksumJoinFor(type, plan.readSize);
    CopyResult total;
    std::uint64_t recorded = 0;
    for (std::uint64_t turn = 0;; ++turn) {
        const TurnShare& share = shares[turn % shares.size()][turn / shares.size()];
        const CopyProgress& part = share.progress;
        total.wholeValue = share.last ? checksumCombine(checksumJoinFor(type, part.bytesRead), total.wholeValue,
                                                        part.wholeValue)
                                      : checksumCombine(fullTurn, total.wholeValue, part.wholeValue);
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

std::size_t turnSizeFor(const record::RecordLayout& layout) {
    return planFor(layout, checksum::ChecksumType::Crc32).readSize;
}

bool copiesInTurns(const record::RecordLayout& layout) {
    return layout.sectionSize == 0 || layout.sectionSize <= bufferSize;
}

CopyResult copyInTurns(const platform::InputFile& input, platform::OutputFile& output,
                       const record::RecordLayout& layout, checksum::ChecksumType type, std::size_t workers) {
    const TurnPlan plan = planFor(layout, type);
    CopyEnd end;
    std::vector<std::vector<TurnShare>> shares(workers);
    std::vector<std::thread> others;
    for (std::size_t first = 1; first < workers; ++first) {
        others.emplace_back(copyTurns, std::cref(input), std::ref(output), std::cref(layout), type, std::cref(plan),
                            first, workers, std::ref(end), std::ref(shares[first]));
    }
    copyTurns(input, output, layout, type, plan, 0, workers, end, shares[0]);
    for (std::thread& other : others) other.join();
    return joinShares(output, shares, plan, type);
}

}  // namespace lorvantele::upgrade

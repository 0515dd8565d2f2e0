#include "upgrade/copy_in_turns.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/page_buffer.h"
#include "upgrade/record_cutter.h"
#include "upgrade/record_pieces.h"

namespace lorvantele::upgrade {
namespace {

// Who may write next, and what was written so far. The turn passes in order; only its holder
// writes, so the upgrade file's bytes come in the image's order.
class TurnOrder {
public:
    TurnOrder(checksum::ChecksumType type, std::size_t readSize, std::size_t workers)
        : type_(type), fullTurn_(checksumJoinFor(type, readSize)), workers_(workers), changed_(workers) {}

    /// Waits for `turn`; false once the copy ended.
    bool await(std::uint64_t turn) {
        std::unique_lock lock(mutex_);
        changed_[turn % workers_].wait(lock, [&] { return next_ == turn || ended_; });
        return !ended_;
    }

    /// After the holder of the turn wrote it: adds its share, passes the turn on. True when the
    /// copy ended with it.
    bool pass(const CopyProgress& share, bool last, std::size_t readSize, Status status) {
        bool ended;
        std::size_t nextOwner;
        {
            std::lock_guard lock(mutex_);
            const checksum::ChecksumJoin join =
                share.bytesRead == readSize ? fullTurn_ : checksumJoinFor(type_, share.bytesRead);
            total_.wholeValue = checksumCombine(join, total_.wholeValue, share.wholeValue);
            total_.bytesRead += share.bytesRead;
            total_.checkValues += share.checkValues;
            ended_ = last || !status.ok();
            status_ = std::move(status);
            ++next_;
            ended = ended_;
            nextOwner = static_cast<std::size_t>(next_ % workers_);
        }
        // Each worker waits on its own condition: waking all of them for every turn costs more
        // than the write (docs/performance.md).
        if (ended) {
            for (std::condition_variable& changed : changed_) changed.notify_one();
        } else {
            changed_[nextOwner].notify_one();
        }
        return ended;
    }

    /// Once every worker left.
    CopyResult result() const { return CopyResult{total_, status_}; }

private:
    std::mutex mutex_;
    checksum::ChecksumType type_;
    checksum::ChecksumJoin fullTurn_;
    std::size_t workers_;
    std::vector<std::condition_variable> changed_;
    std::uint64_t next_ = 0;
    bool ended_ = false;
    CopyProgress total_;
    Status status_;
};

struct Job {
    const platform::InputFile& input;
    platform::OutputFile& output;
    const record::RecordLayout& layout;
    checksum::ChecksumType type;
    std::size_t readSize;
    std::size_t stagingSize;
    std::size_t workers;
};

// Fills `buffer` from `offset` until it is full or the file ends; the bytes read, and the
// failure that stopped it if any.
std::size_t fill(const platform::InputFile& input, std::uint64_t offset, std::span<std::byte> buffer, Status& read) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const Result<platform::BytesRead> got = input.readAt(offset + filled, buffer.subspan(filled));
        if (!got.ok()) {
            read = got.failure();
            break;
        }
        if (got->endOfFile) break;
        filled += got->count;
    }
    return filled;
}

// One worker: turns first, first + workers, ... Turn t holds bytes [t * readSize, (t + 1) *
// readSize) of the image, whole sections, laid out by a cutter of its own; a turn that gets
// fewer bytes (the end of the file, or none) is the last.
void work(const Job& job, std::size_t first, TurnOrder& order) {
    platform::PageBuffer data(job.readSize);
    RecordPieces pieces(job.stagingSize, job.readSize);
    const std::uint64_t sectionsPerTurn = job.readSize / job.layout.sectionSize;
    for (std::uint64_t turn = first;; turn += job.workers) {
        Status read;
        const std::size_t filled = fill(job.input, turn * job.readSize, data.bytes(), read);
        RecordCutter cutter(job.layout, job.type, turn * sectionsPerTurn);
        // Bytes read before a failure are written, as one reader writes them.
        if (filled > 0) cutter.add(std::span<const std::byte>(data.data(), filled), pieces);
        const bool last = read.ok() && filled < job.readSize;
        if (last) cutter.finish(pieces);
        if (!order.await(turn)) return;
        Status written = pieces.writeTo(job.output);
        if (order.pass(cutter.progress(), last, job.readSize, written.ok() ? std::move(read) : std::move(written))) {
            return;
        }
    }
}

}  // namespace

CopyResult copyInTurns(const platform::InputFile& input, platform::OutputFile& output,
                       const record::RecordLayout& layout, checksum::ChecksumType type, std::size_t readSize,
                       std::size_t stagingSize, std::size_t workers) {
    const Job job{input, output, layout, type, readSize, stagingSize, workers};
    TurnOrder order(type, readSize, workers);
    {
        std::vector<std::jthread> threads;
        for (std::size_t first = 1; first < workers; ++first) {
            threads.emplace_back([&job, &order, first] { work(job, first, order); });
        }
        work(job, 0, order);
    }
    return order.result();
}

}  // namespace lorvantele::upgrade

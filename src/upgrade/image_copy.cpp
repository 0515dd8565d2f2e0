#include "upgrade/image_copy.h"

#include <array>
#include <thread>

#include "platform/page_buffer.h"
#include "upgrade/image_chunks.h"
#include "upgrade/image_one_read.h"
#include "upgrade/image_turns.h"
#include "upgrade/record_cutter.h"
#include "upgrade/record_pieces.h"
#include "upgrade/slot_ring.h"

namespace lorvantele::upgrade {
namespace {

// Reading and writing overlap: a reader thread reads the image into a ring of slots, checks
// each slot's bytes and lays out its records; the calling thread writes the slots in order and
// hands them back. The kernel's copy into the buffer and its copy out to the upgrade file then
// run on two cores, so a run costs about the write alone. Four slots of 512 KiB measured
// best; a slot must stay within a core's L2 cache (docs/performance.md has the figures).
constexpr std::size_t slotCount = 4;
constexpr std::size_t slotSize = std::size_t{512} << 10;
// Staged bytes: trailers and short pieces. As large as the slot, so that sections of 1 KiB
// still fill almost a whole slot per read (1-byte sections: a ninth of it).
constexpr std::size_t stagingSize = slotSize;
static_assert(stagingSize >= (std::size_t{16} << 10), "RecordCutter::readSize needs 16 KiB of staging");

using Ring = SlotRing<slotCount>;

// A slot belongs to one thread at a time: to its reader from takeFree to handOn, to the writer
// from takeFilled to giveBack.
struct Slot {
    platform::PageBuffer data{slotSize};
    RecordPieces pieces{stagingSize, slotSize};
    // Through this slot: what the copy returns if it ends here.
    CopyProgress progress;
    bool last = false;
    Status read;
};

using Slots = std::array<Slot, slotCount>;

// The reader thread: fills slots until the input ends or fails, or the writer stops.
void readImage(platform::InputFile& input, RecordCutter cutter, Ring& ring, Slots& slots) {
    const std::size_t readSize = cutter.readSize(slotSize, stagingSize);
    for (std::size_t i = 0;; i = Ring::next(i)) {
        if (!ring.takeFree(i)) return;
        Slot& slot = slots[i];
        const Result<platform::BytesRead> read = input.read(slot.data.bytes().first(readSize));
        if (!read.ok()) {
            slot.read = read.failure();
        } else if (read->endOfFile) {
            cutter.finish(slot.pieces);
            slot.last = true;
        } else {
            cutter.add(std::span<const std::byte>(slot.data.data(), read->count), slot.pieces);
        }
        slot.progress = cutter.progress();
        const bool done = slot.last || !slot.read.ok();
        ring.handOn(i);
        if (done) return;
    }
}

CopyResult resultOf(const CopyProgress& progress, Status status) { return CopyResult{progress, std::move(status)}; }

// The calling thread: writes the slots in order. A write failure stops the reader at its next
// slot; a read failure arrives after every slot read before it was written. The reader leaves
// once it returns.
CopyResult writeRecords(platform::OutputFile& output, Ring& ring, Slots& slots) {
    for (std::size_t i = 0;; i = Ring::next(i)) {
        ring.takeFilled(i);
        Slot& slot = slots[i];
        Status written = slot.pieces.writeTo(output);
        if (!written.ok() || !slot.read.ok() || slot.last) {
            ring.stop();
            return resultOf(slot.progress, written.ok() ? slot.read : std::move(written));
        }
        ring.giveBack(i);
    }
}

// Only a regular file of a known size reads the same by position (not one the system makes up
// as it is read), and only its size tells how much memory the image needs.
bool sizeKnown(const std::optional<platform::FileStatus>& status) {
    return status && status->regular && !status->generated;
}

}  // namespace

CopyResult copyImage(platform::InputFile& input, platform::OutputFile& output,
                     const record::RecordLayout& layout, checksum::ChecksumType type) {
    const std::optional<platform::FileStatus> status = input.status();
    if (sizeKnown(status) && copiesInOneRead(layout, status->size)) {
        return copyInOneRead(input, output, layout, type, status->size);
    }
    if (sizeKnown(status) && copiesInChunks(layout, status->size)) return copyInChunks(input, output, layout, type);
    if (sizeKnown(status) && copiesInTurns(layout) && platform::writesSideBySide()) {
        return copyInTurns(input, output, layout, type, turnWorkers);
    }
    return copyThroughRing(input, output, layout, type);
}

CopyResult copyThroughRing(platform::InputFile& input, platform::OutputFile& output,
                           const record::RecordLayout& layout, checksum::ChecksumType type) {
    Ring ring;
    Slots slots;
    std::thread reader(readImage, std::ref(input), RecordCutter(layout, type), std::ref(ring), std::ref(slots));
    CopyResult result = writeRecords(output, ring, slots);
    reader.join();
    return result;
}

}  // namespace lorvantele::upgrade

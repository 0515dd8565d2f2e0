#include "upgrade/image_copy.h"

#include <array>
#include <thread>

#include "platform/page_buffer.h"
#include "upgrade/filled_reads.h"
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
static_assert(stagingSize >= RecordPieces::trailerStaging, "RecordCutter::readSize needs this much staging");

using Ring = SlotRing<slotCount>;

// Sections shorter than a page: each sits in the staging area with its trailer, and the
// reader's share of the work (the read, a check value per section, the staging copy) outgrows
// the writer's. Two readers then fill the slots side by side, each reading its own part of the
// image by position, so the writer alone sets the pace.
constexpr std::size_t readerCount = 2;
static_assert(slotCount % readerCount == 0, "each slot belongs to one reader");

// A slot belongs to one thread at a time: to its reader from takeFree to handOn, to the writer
// from takeFilled to giveBack.
struct Slot {
    platform::PageBuffer data{slotSize};
    RecordPieces pieces{stagingSize, slotSize};
    // One reader: through this slot, what the copy returns if it ends here. Several readers:
    // this slot's own share, which the writer adds up.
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

// One of several readers: fills turns first, first + readerCount, ... Turn t holds bytes
// [t * readSize, (t + 1) * readSize) of the image, whole sections, laid out by a cutter of its
// own; a turn that gets fewer bytes (the end of the file, or none) is the last. Sections do not
// depend on how the input was read, so the records are the same as one reader's.
void readImageAt(const platform::InputFile& input, const record::RecordLayout& layout, checksum::ChecksumType type,
                 std::size_t first, Ring& ring, Slots& slots) {
    const std::size_t readSize = RecordCutter(layout, type).readSize(slotSize, stagingSize);
    const std::uint64_t sectionsPerTurn = readSize / layout.sectionSize;
    for (std::uint64_t turn = first;; turn += readerCount) {
        const std::size_t i = static_cast<std::size_t>(turn % slotCount);
        if (!ring.takeFree(i)) return;
        Slot& slot = slots[i];
        RecordCutter cutter(layout, type, turn * sectionsPerTurn);
        Filled read = fillAt(input, turn * readSize, slot.data.bytes().first(readSize));
        slot.read = std::move(read.status);
        // Bytes read before a failure are written, as one reader writes them.
        if (read.count > 0) cutter.add(slot.data.bytes().first(read.count), slot.pieces);
        slot.last = slot.read.ok() && read.count < readSize;
        if (slot.last) cutter.finish(slot.pieces);
        slot.progress = cutter.progress();
        const bool done = slot.last || !slot.read.ok();
        ring.handOn(i);
        if (done) return;
    }
}

CopyResult resultOf(const CopyProgress& progress, Status status) { return CopyResult{progress, std::move(status)}; }

// The calling thread: writes the slots in order, adding up their shares when several readers
// filled them. A write failure stops the readers at their next slot; a read failure arrives
// after every slot read before it was written. The readers leave once it returns.
CopyResult writeRecords(platform::OutputFile& output, Ring& ring, Slots& slots, std::optional<checksum::ChecksumType> sharesOf) {
    CopyProgress total;
    std::optional<checksum::ChecksumJoin> fullTurn;
    for (std::size_t i = 0;; i = Ring::next(i)) {
        ring.takeFilled(i);
        Slot& slot = slots[i];
        Status written = slot.pieces.writeTo(output);
        if (sharesOf) {
            const CopyProgress& share = slot.progress;
            if (!fullTurn && !slot.last) fullTurn = checksumJoinFor(*sharesOf, share.bytesRead);
            total.wholeValue = slot.last ? checksumCombine(checksumJoinFor(*sharesOf, share.bytesRead), total.wholeValue,
                                                           share.wholeValue)
                                         : checksumCombine(*fullTurn, total.wholeValue, share.wholeValue);
            total.bytesRead += share.bytesRead;
            total.checkValues += share.checkValues;
        } else {
            total = slot.progress;
        }
        if (!written.ok() || !slot.read.ok() || slot.last) {
            ring.stop();
            return resultOf(total, written.ok() ? slot.read : std::move(written));
        }
        ring.giveBack(i);
    }
}

// Only a regular file of a known size reads the same by position (not one the system makes up
// as it is read), and only its size tells how much memory the image needs.
bool sizeKnown(const std::optional<platform::FileStatus>& status) {
    return status && status->regular && !status->generated;
}

bool readsInParallel(const std::optional<platform::FileStatus>& status, const record::RecordLayout& layout) {
    if (layout.sectionSize == 0 || layout.sectionSize >= RecordPieces::directPieceSize) return false;
    // A small file is done before a second reader would start.
    return sizeKnown(status) && status->size >= readerCount * slotSize;
}

}  // namespace

CopyResult copyImage(platform::InputFile& input, platform::OutputFile& output,
                     const record::RecordLayout& layout, checksum::ChecksumType type) {
    const std::optional<platform::FileStatus> status = input.status();
    if (sizeKnown(status) && copiesInOneRead(layout, status->size)) {
        return copyInOneRead(input, output, layout, type, status->size);
    }
    if (sizeKnown(status) && copiesInChunks(status->size)) return copyInChunks(input, output, layout, type);
    if (sizeKnown(status) && copiesInTurns(layout) && platform::writesSideBySide()) {
        return copyInTurns(input, output, layout, type, turnWorkers);
    }
    return copyThroughRing(input, output, layout, type);
}

CopyResult copyThroughRing(platform::InputFile& input, platform::OutputFile& output,
                           const record::RecordLayout& layout, checksum::ChecksumType type) {
    Ring ring;
    Slots slots;
    if (!readsInParallel(input.status(), layout)) {
        std::thread reader(readImage, std::ref(input), RecordCutter(layout, type), std::ref(ring), std::ref(slots));
        CopyResult result = writeRecords(output, ring, slots, std::nullopt);
        reader.join();
        return result;
    }
    std::array<std::thread, readerCount> readers;
    for (std::size_t first = 0; first < readerCount; ++first) {
        readers[first] = std::thread(readImageAt, std::cref(input), std::cref(layout), type, first, std::ref(ring),
                                     std::ref(slots));
    }
    CopyResult result = writeRecords(output, ring, slots, type);
    for (std::thread& reader : readers) reader.join();
    return result;
}

}  // namespace lorvantele::upgrade

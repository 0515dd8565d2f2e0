#include "upgrade/image_chunks.h"


#include "platform/page_buffer.h"
#include "upgrade/filled_reads.h"
#include "upgrade/record_cutter.h"
#include "upgrade/record_pieces.h"

namespace lorvantele::upgrade {
namespace {

// The crossover with the ring, measured by bench/size_sweep.sh (docs/performance.md): images up
// to it take the chunks. A buffer the size of the image would cost a page fault per 4 KiB, and
// the ring a thread and a hand-over per slot; one buffer used over and over is faulted in once.
// Past it the ring's overlap of reading and writing saves more time than its threads cost.
// Short sections staged with their trailers cross over at the same size: below it the ring
// saved some wall time there, at up to twice the CPU time.
constexpr std::uint64_t chunksUpTo = std::uint64_t{16} << 20;

}  // namespace

bool copiesInChunks(std::uint64_t size) { return size <= chunksUpTo; }

CopyResult copyInChunks(platform::InputFile& input, platform::OutputFile& output, const record::RecordLayout& layout,
                        checksum::ChecksumType type, std::size_t chunkSize) {
    // Every write but the last is one chunk of the upgrade file, ending where a whole number of
    // chunks does: the system lays out the file's pages in cache far faster for writes that
    // start and end on such bounds than for ones a few bytes off (docs/performance.md). The
    // reads are sized to reach there, whatever the record size; a trailer cut at the bound
    // goes out first in the next write.
    // Short sections are laid out in place: the chunk's records, the rest of a trailer cut at
    // the previous bound before them and up to a trailer past the bound after them.
    // (A read is never more than a chunk: the records take at least the image bytes in them.)
    const InPlaceBuffer inPlace = inPlaceFor(layout, chunkSize + 2 * RecordPieces::longestTrailer, chunkSize);
    platform::PageBuffer buffer(inPlace.size);
    RecordPieces pieces(inPlace.staging(buffer), RecordPieces::trailerStaging, chunkSize);
    RecordCutter cutter(layout, type);
    for (std::uint64_t written = 0;; written += chunkSize) {
        // At most one chunk: the records take at least as many bytes as the image bytes in them.
        const auto wanted = static_cast<std::size_t>(record::imageBytesReaching(written + chunkSize, layout) -
                                                     cutter.progress().bytesRead);
        const std::span<std::byte> into = inPlace.reads(buffer).first(wanted);
        Filled read = fill(input, into);
        cutter.add(into.first(read.count), pieces);
        // Everything read before a failure is written, as through the ring.
        if (!read.status.ok()) {
            Status written = pieces.writeTo(output);
            return CopyResult{cutter.progress(), written.ok() ? std::move(read.status) : std::move(written)};
        }
        if (read.ended) {
            cutter.finish(pieces);
            return CopyResult{cutter.progress(), pieces.writeTo(output)};
        }
        if (Status written = pieces.writeFirst(output, chunkSize); !written.ok()) {
            return CopyResult{cutter.progress(), std::move(written)};
        }
    }
}

}  // namespace lorvantele::upgrade

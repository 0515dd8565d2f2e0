#include "upgrade/image_chunks.h"

#include <algorithm>

#include "platform/page_buffer.h"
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
// What RecordCutter::readSize needs at least.
constexpr std::size_t smallestStaging = std::size_t{16} << 10;

}  // namespace

bool copiesInChunks(std::uint64_t size) { return size <= chunksUpTo; }

CopyResult copyInChunks(platform::InputFile& input, platform::OutputFile& output, const record::RecordLayout& layout,
                        checksum::ChecksumType type, std::size_t chunkSize) {
    // Short sections are staged whole with their trailers: staging as large as the chunk, as
    // in a slot of the ring, so that 1 KiB sections still fill almost the whole chunk per
    // read. Otherwise only a short head and tail of each read and the trailers are staged.
    const bool staged = layout.sectionSize > 0 && layout.sectionSize < RecordPieces::directPieceSize;
    const std::size_t stagingSize = std::max(staged ? chunkSize : 0, smallestStaging);
    RecordCutter cutter(layout, type);
    platform::PageBuffer buffer(cutter.readSize(chunkSize, stagingSize));
    RecordPieces pieces(stagingSize, buffer.size());
    for (;;) {
        const Result<platform::BytesRead> read = input.read(buffer.bytes());
        // Everything read before a failure has been written, as through the ring.
        if (!read.ok()) return CopyResult{cutter.progress(), read.failure()};
        if (read->endOfFile) {
            cutter.finish(pieces);
        } else {
            cutter.add(std::span<const std::byte>(buffer.data(), read->count), pieces);
        }
        Status written = pieces.writeTo(output);
        if (!written.ok() || read->endOfFile) return CopyResult{cutter.progress(), std::move(written)};
    }
}

}  // namespace lorvantele::upgrade

#include "upgrade/image_one_read.h"

#include <algorithm>

#include "platform/page_buffer.h"
#include "upgrade/filled_reads.h"
#include "upgrade/image_chunks.h"
#include "upgrade/record_cutter.h"
#include "upgrade/record_pieces.h"

namespace lorvantele::upgrade {
namespace {

// Up to one chunk of the copy in chunks the image is read in one read, its staging sized to it;
// beyond, a buffer of the image's size costs a page fault per 4 KiB where the chunks reuse
// theirs (docs/performance.md).
constexpr std::uint64_t oneReadLimit = defaultChunkSize;
// Very short sections stage more trailer than data (1-byte sections: 9 bytes per byte); the
// ring's memory stays bounded whatever the section size, and so must the one read's.
constexpr std::size_t mostStaged = std::size_t{2} << 20;

// The bytes the cutter stages for `size` bytes fed at once: data pieces too short to go out
// directly (with sections of 4 KiB or more only the last, shorter one can be), and every
// section's trailer.
std::size_t stagedBytes(const record::RecordLayout& layout, std::size_t size) {
    constexpr std::size_t direct = RecordPieces::directPieceSize;
    if (layout.sectionSize == 0) return size < direct ? size : 0;
    const std::uint64_t sections = size / layout.sectionSize + (size % layout.sectionSize != 0 ? 1 : 0);
    const std::size_t data = layout.sectionSize < direct ? size : std::min(size, direct - 1);
    return data + static_cast<std::size_t>(sections) * RecordPieces::longestTrailer;
}

}  // namespace

bool copiesInOneRead(const record::RecordLayout& layout, std::uint64_t size) {
    return size <= oneReadLimit &&
           stagedBytes(layout, static_cast<std::size_t>(size)) <= mostStaged;
}

CopyResult copyInOneRead(platform::InputFile& input, platform::OutputFile& output, const record::RecordLayout& layout,
                         checksum::ChecksumType type, std::uint64_t size) {
    platform::PageBuffer buffer(static_cast<std::size_t>(size));
    Filled read = fill(input, buffer.bytes());
    // As through the ring: the bytes read before a failure are written, without the end.
    RecordCutter cutter(layout, type);
    RecordPieces pieces(stagedBytes(layout, read.count), read.count);
    cutter.add(buffer.bytes().first(read.count), pieces);
    if (read.status.ok()) cutter.finish(pieces);
    Status written = pieces.writeTo(output);
    return CopyResult{cutter.progress(), written.ok() ? std::move(read.status) : std::move(written)};
}

}  // namespace lorvantele::upgrade

#pragma once

#include <cstddef>
#include <cstdint>

#include "checksum/checksum.h"
#include "platform/platform.h"
#include "record/layout.h"
#include "upgrade/image_copy.h"

namespace lorvantele::upgrade {

/// The chunk the copy on the calling thread reads at once: within a core's L2 cache, so the
/// bytes read are still there when they are checked and written.
inline constexpr std::size_t defaultChunkSize = std::size_t{256} << 10;

/// Whether a regular file of `size` bytes is copied in chunks on the calling thread rather than
/// through the ring: up to there a reader thread and the ring's hand-overs cost more than the
/// overlap of reading and writing saves.
bool copiesInChunks(std::uint64_t size);

/// Reads `input` to its end into one buffer of at most `chunkSize` bytes, used over and over:
/// each read is laid out in `layout` and written in one gathered write before the next. The
/// same result and bytes as copyImage; memory stays bounded whatever the image or section size.
CopyResult copyInChunks(platform::InputFile& input, platform::OutputFile& output, const record::RecordLayout& layout,
                        checksum::ChecksumType type, std::size_t chunkSize = defaultChunkSize);

}  // namespace lorvantele::upgrade

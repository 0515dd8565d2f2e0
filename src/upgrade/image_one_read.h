#pragma once

#include <cstdint>

#include "checksum/checksum.h"
#include "platform/platform.h"
#include "record/layout.h"
#include "upgrade/image_copy.h"

namespace lorvantele::upgrade {

/// Whether an image of `size` bytes in `layout` is copied from one read on the calling thread
/// rather than in chunks: an image no larger than one chunk, whose staged bytes stay bounded.
bool copiesInOneRead(const record::RecordLayout& layout, std::uint64_t size);

/// Reads the first `size` bytes of `input` (a regular file of that size at its open) in one
/// read into a buffer of that size, lays them out in `layout` and writes them in one gathered
/// write; the same result and bytes as copyImage. Stops reading at `size` bytes: a file that
/// grew meanwhile changed its status, which the caller compares with the one at the open.
CopyResult copyInOneRead(platform::InputFile& input, platform::OutputFile& output, const record::RecordLayout& layout,
                         checksum::ChecksumType type, std::uint64_t size);

}  // namespace lorvantele::upgrade

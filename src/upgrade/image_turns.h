#pragma once

#include <cstddef>

#include "checksum/checksum.h"
#include "platform/platform.h"
#include "record/layout.h"
#include "upgrade/image_copy.h"

namespace lorvantele::upgrade {

/// Whether copyInTurns takes `layout`: whole file, or sections no longer than a turn.
bool copiesInTurns(const record::RecordLayout& layout);

/// The bytes of the upgrade file every turn but the last writes, wherever that cuts a record.
std::size_t turnRecordsSize();

/// The threads copyImage gives the turns. The kernel takes the writes of one file one at a
/// time (ext4 holds the file's lock for each), so threads beyond those that keep one write
/// going only spin on that lock, which costs CPU time and no wall time (docs/performance.md).
inline constexpr std::size_t turnWorkers = 3;

/// copyImage for a regular file of a known size, in turns (parts of the upgrade file of
/// turnRecordsSize bytes): `workers` threads, the calling one among them, each take every
/// `workers`-th turn, read its sections by position, check them, lay them out and write the
/// turn at its own place in the upgrade file. Each thread writes the bytes it
/// read itself, out of its own core's cache. The result is the one reader's of the ring: the
/// turns up to the first one that ends the copy (the end of the file, a read or a write
/// failure), and the file holds exactly their records when a read fails.
CopyResult copyInTurns(const platform::InputFile& input, platform::OutputFile& output,
                       const record::RecordLayout& layout, checksum::ChecksumType type, std::size_t workers);

}  // namespace lorvantele::upgrade

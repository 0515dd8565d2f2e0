#pragma once

#include <cstdint>

#include "checksum/checksum.h"
#include "platform/platform.h"
#include "record/layout.h"
#include "upgrade/record_cutter.h"

namespace lorvantele::upgrade {

/// How far the copy got (everything, once it completed), and why it stopped if it failed.
struct CopyResult : CopyProgress {
    /// Done, or the failure to read the input or to write the upgrade file where the copy stopped.
    Status status;
};

/// Reads `input` once to its end and writes its bytes to `output` in `layout`, each section
/// followed by its check value. The whole image's check value comes from the same bytes and is
/// returned, not written. Memory stays bounded whatever the image or section size. Writes no
/// messages: the caller reports what the result says. A small regular file is copied from one
/// read on the calling thread (image_one_read.h), a mid-sized one in chunks on the calling
/// thread (image_chunks.h), a larger one in turns by several threads (image_turns.h); a pipe,
/// a device, a file the system makes up and sections longer than a turn go through the ring.
CopyResult copyImage(platform::InputFile& input, platform::OutputFile& output,
                     const record::RecordLayout& layout, checksum::ChecksumType type);

/// copyImage through the ring of slots, with a reader thread (two for short sections of a
/// regular file of 1 MiB or more: Windows, or a caller that asks for the ring), whatever the
/// image's size.
CopyResult copyThroughRing(platform::InputFile& input, platform::OutputFile& output,
                           const record::RecordLayout& layout, checksum::ChecksumType type);

}  // namespace lorvantele::upgrade

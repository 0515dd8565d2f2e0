#pragma once

#include "checksum/checksum.h"
#include "platform/platform.h"
#include "record/layout.h"
#include "upgrade/image_copy.h"

namespace lorvantele::upgrade {

/// copyImage for sections shorter than `readSize` divides (every byte staged beside its
/// trailer) of a regular file, which reads the same by position: several workers each read
/// their own turns of `readSize` bytes, lay them out and write them themselves, one after the
/// other in turn order. Each turn's bytes then go out from the cache of the core that laid
/// them out. A read failure writes the bytes of its turn read before it and ends the copy; a
/// write failure ends it at once.
CopyResult copyInTurns(const platform::InputFile& input, platform::OutputFile& output,
                       const record::RecordLayout& layout, checksum::ChecksumType type, std::size_t readSize,
                       std::size_t stagingSize, std::size_t workers);

}  // namespace lorvantele::upgrade
